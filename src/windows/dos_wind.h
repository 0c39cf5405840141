// Numbered text windows on the video pages of the screen library.
//
// Owns the window table and the per-page save entries. A window is a
// rectangle of one page with its own attribute, output position and,
// optionally, a double-line frame with a centred title; an overlay window
// also keeps the cells it covers and puts them back when it closes. For the
// length of each operation the window's inside becomes its page's text
// window, so wrapping, scrolling and erasing stay inside it; afterwards the
// page's previous window, attribute and cursor come back. Windows are not
// stacked: writing into a covered window paints over what covers it.
// Handles run from 1 to MAX_WINDOWS; 0 means no window, and every operation
// on an unknown handle does nothing.
#pragma once
#include <cstdint>

#include "textlib/scrinit.h"

constexpr uint16_t MAX_WINDOWS = 50;

struct window_record {
    uint16_t defined;       // the slot is in use
    uint8_t page;           // video page, 0 to 7
    uint16_t lx, ty, rx, by;  // inside, screen coordinates, inclusive (the frame while opening and closing)
    uint16_t cur_x, cur_y;  // output position in the inside from 1; cur_x 0: a line end is pending
    uint8_t attr;           // window attribute, untranslated
    uint16_t framed;        // opened with a title: has a frame
    uint8_t *overlay_data;  // cells under an overlay's frame rectangle, row after row, or null
};

// Slot 0 is never used; free slots are all zero.
extern window_record window_table[MAX_WINDOWS + 1];
// While an operation runs on a page: that page's previous text window (lx..by),
// cursor (absolute, in cur_x, cur_y) and attribute as set.
extern window_record page_saves[TEXTLIB_PAGES];

// Opens a window on the outer rectangle (frame included when a title is
// given); rx = 0 and by = 0 mean the page's right and bottom window edges.
// Returns the handle, or 0 after printing why on the console.
uint16_t open_doswindow(uint8_t page, const char *title, uint16_t lx, uint16_t ty, uint16_t rx,
                        uint16_t by, uint8_t attr);
// As open_doswindow; a framed overlay also saves the cells it covers.
uint16_t overlay_doswindow(uint8_t page, const char *title, uint16_t lx, uint16_t ty, uint16_t rx,
                           uint16_t by, uint8_t attr);
// Blanks the window, frame included, restores what an overlay covered and
// frees the slot. Returns 0, the handle of no window.
uint16_t close_doswindow(uint16_t wnd);
// Blanks the inside in the window attribute; the output position goes to (1, 1).
void erase_doswindow(uint16_t wnd);
// Writes a string at the output position, with control characters and scrolling.
void doswindow_puts(uint16_t wnd, const char *str);
// Writes a line but defers a final line end until the next write, so the
// text stays on the bottom row until more arrives.
void doswindow_insert_at_bottom(uint16_t wnd, const char *str);
// Pushes the inside down one row, the new top row blank in attr, and writes
// str there in the window attribute.
void doswindow_insert_at_top(uint16_t wnd, const char *str, uint8_t attr);
// Writes str centred on the current row.
void doswindow_centers(uint16_t wnd, const char *str);
// Formats (shorter than 256 characters) and writes as doswindow_puts.
void doswindow_printf(uint16_t wnd, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Sets the output position; it must lie inside the window (or x = 0) by the next write.
void set_doswindow_xy(uint16_t wnd, uint16_t x, uint16_t y);
// Reads the output position; outputs unchanged for an unknown handle.
void get_doswindow_xy(uint16_t wnd, uint16_t *x, uint16_t *y);
// Changes the attribute for later writes; nothing is repainted.
void set_doswindow_attr(uint16_t wnd, uint8_t attr);
// The window attribute, 0 for an unknown handle.
uint8_t get_doswindow_attr(uint16_t wnd);
// Shows the window's page.
void show_doswindow(uint16_t wnd);
// Bottom edge of a framed full-screen view on the page: the row above the
// prompt on the bottom row. The views were drawn for 25 rows; on a shorter
// screen the frame reaches the bottom row and the prompt there stands in
// for its lower edge, so that every line of the view still shows.
uint16_t full_view_bottom(uint8_t page);

// The current video mode number.
uint8_t bios_get_videomode();
// Sets a video mode.
void bios_set_videomode(uint8_t mode);
