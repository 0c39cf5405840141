// Screen library state and initialisation.
#include "textlib/scrinit.h"

#include "platform/video.h"
#include "textlib/adapter.h"
#include "textlib/cursor.h"
#include "textlib/disppage.h"
#include "util/vm_assert.h"

uint16_t llinelen;
uint16_t lnumlines;

uint8_t *_dispvect[TEXTLIB_PAGES];
uint16_t _textlib_leftx[TEXTLIB_PAGES];
uint16_t _textlib_rightx[TEXTLIB_PAGES];
uint16_t _textlib_topy[TEXTLIB_PAGES];
uint16_t _textlib_bottomy[TEXTLIB_PAGES];
uint16_t cursorp[TEXTLIB_PAGES];
uint16_t cursor_blinking[TEXTLIB_PAGES];

uint8_t max_page;
uint16_t textlib_initialized;

namespace {

constexpr uint8_t PROBE_MARK = 0xA5;

// Counts the pages after page 0 whose memory is distinct from page 0's: a mark
// written to a page that does not exist lands in page 0 when the memory wraps.
uint8_t probe_pages()
{
    uint8_t *first = video_memory;
    uint8_t first_saved = first[0];
    uint8_t count = 0;
    for (int k = 1; k < TEXTLIB_PAGES; ++k) {
        first[0] = 0;
        uint8_t *start = video_memory + size_t(k) * bios_video.page_size;
        uint8_t saved = start[0];
        start[0] = PROBE_MARK;
        if (first[0] == PROBE_MARK)
            break;
        ++count;
        start[0] = saved;
    }
    first[0] = first_saved;
    return count;
}

// Changes every table entry `from` into `to`.
void replace_in_table(uint8_t from, uint8_t to)
{
    for (uint8_t &entry : _textlib_xlat_table)
        if (entry == from)
            entry = to;
}

} // namespace

// Adopts the BIOS video state: adapter kind, usable pages, geometry, every
// page's cursor and window; attributes and cursor flags only the first time.
int scrinit(int mode)
{
    VM_ASSERT(mode == 2);
    uint8_t bios_mode = bios_get_video_mode();
    color_adapter = !(bios_mode == 7 || bios_mode == 15);
    color_video_mode = color_adapter && !(bios_mode == 2 || bios_mode == 4 || bios_mode == 5 ||
                                          bios_mode == 6 || bios_mode == 0x11);
    max_page = probe_pages();
    if (!color_video_mode) {
        _use_color_mapping = 1;
        _use_bw_inversion = 1;
    }
    if (!color_adapter && !textlib_user_table) {
        replace_in_table(0x7F, 0x70);
        replace_in_table(0x77, 0x00);
    }
    if (bios_video.rows_minus_1 == 0)
        bios_video.rows_minus_1 = uint8_t(bios_video.page_size / 2 / bios_video.columns - 1);
    llinelen = bios_video.columns;
    lnumlines = uint16_t(bios_video.rows_minus_1 + 1);
    for (uint8_t page = 0; page < TEXTLIB_PAGES; ++page) {
        _dispvect[page] = video_memory + size_t(page) * bios_video.page_size;
        uint16_t bios_cursor = bios_video.cursor[page];
        cursorp[page] = uint16_t((bios_cursor >> 8) * llinelen + (bios_cursor & 0xFF));
        _textlib_leftx[page] = 1;
        _textlib_topy[page] = 1;
        _textlib_rightx[page] = llinelen;
        _textlib_bottomy[page] = lnumlines;
        if (!textlib_initialized) {
            cursor_blinking[page] = 0;
            _set_page_attr(page, textlib_cell(cursorp[page], page)[1]);
        }
    }
    display_page(bios_video.active_page);
    show_cursor_page(_curr_display_page);
    textlib_initialized = 1;
    return color_adapter;
}

// Non-zero once scrinit has run.
int textlib_is_initialized() { return textlib_initialized; }

// Highest usable page number.
uint8_t max_video_page() { return max_page; }

// Left edge of the page's text window.
uint16_t _get_page_leftx(uint8_t page) { return _textlib_leftx[page]; }
// Right edge of the page's text window.
uint16_t _get_page_rightx(uint8_t page) { return _textlib_rightx[page]; }
// Top row of the page's text window.
uint16_t _get_page_topy(uint8_t page) { return _textlib_topy[page]; }
// Bottom row of the page's text window.
uint16_t _get_page_bottomy(uint8_t page) { return _textlib_bottomy[page]; }

// Sets the left edge of the page's text window.
void _set_page_leftx(uint8_t page, uint16_t value) { _textlib_leftx[page] = value; }
// Sets the right edge of the page's text window.
void _set_page_rightx(uint8_t page, uint16_t value) { _textlib_rightx[page] = value; }
// Sets the top row of the page's text window.
void _set_page_topy(uint8_t page, uint16_t value) { _textlib_topy[page] = value; }
// Sets the bottom row of the page's text window.
void _set_page_bottomy(uint8_t page, uint16_t value) { _textlib_bottomy[page] = value; }
