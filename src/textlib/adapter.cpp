// Adapter kind, page attributes and the colour translation table.
#include "textlib/adapter.h"

#include <cstring>

uint16_t color_adapter;
uint16_t color_video_mode;
uint16_t _use_color_mapping;
uint16_t _use_bw_inversion;
uint16_t textlib_user_table;
uint8_t _textlib_page_attr[TEXTLIB_PAGES];
uint8_t textlib_raw_attr[TEXTLIB_PAGES];

// Monochrome rendering of colour attributes: row = background (bits 4-6),
// column = foreground (bits 0-3). Dark backgrounds give normal or bright text
// on black, light ones reverse video; text in its own background stays hidden.
uint8_t _textlib_xlat_table[TEXTLIB_XLAT_SIZE] = {
    0x00, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F,
    0x07, 0x00, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F,
    0x70, 0x70, 0x77, 0x70, 0x70, 0x70, 0x70, 0x70, 0x78, 0x78, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F,
    0x70, 0x70, 0x70, 0x77, 0x70, 0x70, 0x70, 0x70, 0x78, 0x78, 0x78, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F,
    0x07, 0x07, 0x07, 0x07, 0x00, 0x07, 0x07, 0x07, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F,
    0x07, 0x07, 0x07, 0x07, 0x07, 0x00, 0x07, 0x07, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F,
    0x70, 0x70, 0x70, 0x70, 0x70, 0x70, 0x77, 0x70, 0x78, 0x7F, 0x78, 0x78, 0x7F, 0x7F, 0x7F, 0x7F,
    0x70, 0x70, 0x70, 0x70, 0x70, 0x70, 0x70, 0x77, 0x78, 0x78, 0x78, 0x78, 0x7F, 0x7F, 0x78, 0x7F,
};

// Non-zero on a colour adapter.
int is_color_adapter() { return color_adapter; }

// Non-zero in a colour mode.
int in_color_video_mode() { return color_video_mode; }

// Keeps the attribute as given for _get_page_attr and applies the translated one.
void _set_page_attr(uint8_t page, uint8_t attr)
{
    textlib_raw_attr[page] = attr;
    _textlib_page_attr[page] = textlib_apply_attr(attr);
}

// The page's attribute as it was set.
uint8_t _get_page_attr(uint8_t page) { return textlib_raw_attr[page]; }

// The attribute translated through the table.
uint8_t xlat_attribute(uint8_t attr) { return textlib_map_attr(attr); }

// Loads a caller's table, or switches translation off for a null table; only a
// colour mode may choose (a monochrome mode always translates).
int set_color_xlat_tbl(const uint8_t *table)
{
    if (!color_video_mode)
        return 0;
    if (!table) {
        _use_color_mapping = 0;
        return 1;
    }
    std::memcpy(_textlib_xlat_table, table, TEXTLIB_XLAT_SIZE);
    textlib_user_table = 1;
    _use_color_mapping = 1;
    _use_bw_inversion = 0;
    return 1;
}

// Switches translation on again with the table in force.
void enable_current_xlat_tbl() { _use_color_mapping = 1; }

// Swaps foreground and background colours, keeping intensity and blink; on a
// monochrome rendering the swap works on the translated attribute.
uint8_t inverse(uint8_t attr)
{
    if (_use_color_mapping && _use_bw_inversion)
        attr = textlib_map_attr(attr);
    return uint8_t((attr & 0x88) | ((attr & 0x07) << 4) | ((attr >> 4) & 0x07));
}
