// Screen library state and initialisation.
//
// Owns the screen geometry and the per-page state of the text screen library:
// where each page's cells live, each page's text window, cursor and cursor
// flag, the number of usable pages and the initialised flag. scrinit adopts the
// video state that the host's BIOS layer reports (platform/video.h). Every
// operation of the library takes the page (0 to 7) last and works in screen
// coordinates counted from 1; nothing checks them against the page size.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int TEXTLIB_PAGES = 8;

extern uint16_t llinelen;   // columns per row
extern uint16_t lnumlines;  // rows per page

extern uint8_t *_dispvect[TEXTLIB_PAGES];        // first cell of each page
extern uint16_t _textlib_leftx[TEXTLIB_PAGES];   // text window of each page, inclusive
extern uint16_t _textlib_rightx[TEXTLIB_PAGES];
extern uint16_t _textlib_topy[TEXTLIB_PAGES];
extern uint16_t _textlib_bottomy[TEXTLIB_PAGES];
extern uint16_t cursorp[TEXTLIB_PAGES];          // linear cursor: (y - 1) * llinelen + (x - 1)
extern uint16_t cursor_blinking[TEXTLIB_PAGES];  // the page's cursor is shown

extern uint8_t max_page;             // highest usable page, found by probing
extern uint16_t textlib_initialized;  // scrinit has run once

// Linear cell position of screen column x, row y.
inline uint16_t textlib_pos(uint16_t x, uint16_t y)
{
    return uint16_t((y - 1) * llinelen + (x - 1));
}

// Address of the cell at linear position pos of a page (character byte first).
inline uint8_t *textlib_cell(uint16_t pos, uint8_t page)
{
    return _dispvect[page] + size_t(pos) * 2;
}

// Initialises the library from the current video state; returns non-zero on a
// colour adapter. Only mode 2 (adopt what the BIOS reports) is built.
int scrinit(int mode);
// Non-zero once scrinit has run.
int textlib_is_initialized();
// Highest usable page number.
uint8_t max_video_page();

// Read one bound of a page's text window.
uint16_t _get_page_leftx(uint8_t page);
uint16_t _get_page_rightx(uint8_t page);
uint16_t _get_page_topy(uint8_t page);
uint16_t _get_page_bottomy(uint8_t page);
// Set one bound of a page's text window.
void _set_page_leftx(uint8_t page, uint16_t value);
void _set_page_rightx(uint8_t page, uint16_t value);
void _set_page_topy(uint8_t page, uint16_t value);
void _set_page_bottomy(uint8_t page, uint16_t value);
