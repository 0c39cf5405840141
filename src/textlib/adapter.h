// Adapter kind, page attributes and the colour translation table.
//
// Owns what kind of adapter and mode scrinit found, each page's attribute
// (as set and as applied) and the translation of colour attributes for a
// monochrome display. Translation keeps the blink bit and maps the low seven
// bits through `_textlib_xlat_table`; every result of the table maps to itself,
// so an attribute translated twice equals one translated once, which lets
// already-translated attributes pass through the writing primitives again.
#pragma once
#include <cstdint>

#include "textlib/scrinit.h"

constexpr int TEXTLIB_XLAT_SIZE = 128;

extern uint16_t color_adapter;     // colour adapter rather than monochrome
extern uint16_t color_video_mode;  // the current mode is a colour mode
extern uint8_t _textlib_xlat_table[TEXTLIB_XLAT_SIZE];
extern uint16_t _use_color_mapping;  // attributes go through the table
extern uint16_t _use_bw_inversion;   // reverse video computed the monochrome way
extern uint16_t textlib_user_table;  // a caller loaded its own table
extern uint8_t _textlib_page_attr[TEXTLIB_PAGES];  // effective (translated) page attribute
extern uint8_t textlib_raw_attr[TEXTLIB_PAGES];    // page attribute as last set

// Translation of one attribute through the table, blink bit kept.
inline uint8_t textlib_map_attr(uint8_t attr)
{
    return uint8_t((attr & 0x80) | _textlib_xlat_table[attr & 0x7F]);
}

// Applies the translation when it is switched on.
inline uint8_t textlib_apply_attr(uint8_t attr)
{
    return _use_color_mapping ? textlib_map_attr(attr) : attr;
}

// Non-zero on a colour adapter.
int is_color_adapter();
// Non-zero in a colour mode.
int in_color_video_mode();
// Sets a page's attribute: stored as given and, translated if needed, as effective.
void _set_page_attr(uint8_t page, uint8_t attr);
// The page's attribute as it was set.
uint8_t _get_page_attr(uint8_t page);
// The attribute translated through the table.
uint8_t xlat_attribute(uint8_t attr);
// Loads a caller's table (or switches translation off for nullptr); colour modes only.
int set_color_xlat_tbl(const uint8_t *table);
// Switches translation on again with the current table.
void enable_current_xlat_tbl();
// Reverse video of attr: colours swapped, intensity and blink kept.
uint8_t inverse(uint8_t attr);
