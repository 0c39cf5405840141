// Numbered text windows on the video pages of the screen library.
#include "windows/dos_wind.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/console.h"
#include "platform/video.h"
#include "textlib/textlib.h"
#include "util/vm_assert.h"

window_record window_table[MAX_WINDOWS + 1];
window_record page_saves[TEXTLIB_PAGES];

namespace {

constexpr uint8_t TITLE_LEFT = 0xB5;   // right-hand tee before the title
constexpr uint8_t TITLE_RIGHT = 0xC6;  // left-hand tee after the title
// Rows the framed full-screen views were drawn for, their prompt included.
constexpr uint16_t FULL_VIEW_ROWS = 25;

// The record of a handle in use, or null.
window_record *find_window(uint16_t wnd)
{
    if (wnd == 0 || wnd > MAX_WINDOWS || !window_table[wnd].defined)
        return nullptr;
    return &window_table[wnd];
}

// Makes the window's rectangle, attribute and output position its page's
// text window, attribute and cursor, keeping the page's own in page_saves.
void enter_window(window_record *wptr)
{
    VM_ASSERT(wptr->page < 8);
    uint8_t page = wptr->page;
    window_record *save = &page_saves[page];
    VM_ASSERT(!save->defined);
    save->defined = 1;
    save->attr = _get_page_attr(page);
    save->lx = _get_page_leftx(page);
    save->ty = _get_page_topy(page);
    save->rx = _get_page_rightx(page);
    save->by = _get_page_bottomy(page);
    get_cursor_pos_page(&save->cur_x, &save->cur_y, page);
    _set_page_attr(page, wptr->attr);
    _set_page_leftx(page, wptr->lx);
    _set_page_topy(page, wptr->ty);
    _set_page_rightx(page, wptr->rx);
    _set_page_bottomy(page, wptr->by);
    uint16_t x = uint16_t(wptr->lx + wptr->cur_x - 1);
    uint16_t y = uint16_t(wptr->ty + wptr->cur_y - 1);
    VM_ASSERT(x <= wptr->rx);
    VM_ASSERT(y <= wptr->by);
    VM_ASSERT(y >= wptr->ty);
    cursorxy_page(x, y, page);
}

// Keeps the page cursor as the window's output position and gives the page
// back its own text window, attribute and cursor.
void leave_window(window_record *wptr)
{
    uint8_t page = wptr->page;
    window_record *save = &page_saves[page];
    VM_ASSERT(save->defined);
    uint16_t x, y;
    get_cursor_pos_page(&x, &y, page);
    wptr->cur_x = uint16_t(x - wptr->lx + 1);
    wptr->cur_y = uint16_t(y - wptr->ty + 1);
    _set_page_attr(page, save->attr);
    _set_page_leftx(page, save->lx);
    _set_page_topy(page, save->ty);
    _set_page_rightx(page, save->rx);
    _set_page_bottomy(page, save->by);
    cursorxy_page(save->cur_x, save->cur_y, page);
    save->defined = 0;
}

// Grows the bounds from the inside to the frame.
void widen_to_frame(window_record *wptr)
{
    --wptr->lx;
    --wptr->ty;
    ++wptr->rx;
    ++wptr->by;
}

// Shrinks the bounds from the frame to the inside.
void shrink_to_inside(window_record *wptr)
{
    ++wptr->lx;
    --wptr->rx;
    ++wptr->ty;
    --wptr->by;
}

// Blanks the bounds in the window attribute; the output position goes to (1, 1).
void clear_window(window_record *wptr)
{
    enter_window(wptr);
    erase_page(wptr->lx, wptr->ty, uint16_t(wptr->rx - wptr->lx + 1),
               uint16_t(wptr->by - wptr->ty + 1), wptr->page);
    cursorxy_page(wptr->lx, wptr->ty, wptr->page);
    leave_window(wptr);
}

// Saves what an overlay's frame rectangle covers, row by row. Without memory
// for it the overlay opens all the same and closes to a blank rectangle.
void save_covered_cells(window_record *wptr, uint16_t width, uint16_t height)
{
    size_t row_bytes = size_t(width) * 2;
    wptr->overlay_data = new (std::nothrow) uint8_t[row_bytes * height];
    if (!wptr->overlay_data)
        return;
    for (uint16_t row = 0; row < height; ++row)
        readscr(wptr->overlay_data + row * row_bytes, wptr->page, wptr->lx,
                uint16_t(wptr->ty + row), width, SCR_CELLS);
}

// Puts an overlay's saved cells back and releases them.
void restore_covered_cells(window_record *wptr)
{
    uint16_t width = uint16_t(wptr->rx - wptr->lx + 1);
    uint16_t height = uint16_t(wptr->by - wptr->ty + 1);
    size_t row_bytes = size_t(width) * 2;
    for (uint16_t row = 0; row < height; ++row)
        putscr(wptr->overlay_data + row * row_bytes, wptr->page, wptr->lx,
               uint16_t(wptr->ty + row), width, SCR_CELLS);
    delete[] wptr->overlay_data;
    wptr->overlay_data = nullptr;
}

// Draws the double-line frame around the inside with the title centred in
// its top border between tees; an overlay first saves what the frame covers.
// A title longer than the border is cut to fit between the corners.
void frame_window(window_record *wptr, const char *title, bool overlay)
{
    uint8_t page = wptr->page;
    widen_to_frame(wptr);
    enter_window(wptr);
    uint16_t width = uint16_t(wptr->rx - wptr->lx + 1);
    uint16_t height = uint16_t(wptr->by - wptr->ty + 1);
    if (overlay)
        save_covered_cells(wptr, width, height);
    box_page2(wptr->lx, wptr->ty, wptr->rx, wptr->by, wptr->attr, BOX_DOUBLE, page);
    size_t title_len = std::min(std::strlen(title), size_t(width - 2));
    cursorxy_page(uint16_t(wptr->lx + (width - title_len - 2) / 2), wptr->ty, page);
    _putc_page(TITLE_LEFT, page);
    for (size_t i = 0; i < title_len; ++i)
        _putc_page(uint8_t(title[i]), page);
    _putc_page(TITLE_RIGHT, page);
    shrink_to_inside(wptr);
    cursorxy_page(wptr->lx, wptr->ty, page);
    leave_window(wptr);
}

// Opens a window for both open calls; overlay says whether a framed window
// keeps what it covers. A page the adapter lacks is refused before its edges
// are looked up.
uint16_t create_doswindow(uint8_t page, const char *title, uint16_t lx, uint16_t ty, uint16_t rx,
                          uint16_t by, uint8_t attr, bool overlay)
{
    VM_ASSERT(textlib_is_initialized());
    VM_ASSERT(lx >= 1 && ty >= 1);
    if (page > max_video_page()) {
        console_puts("Illegal windows attributes for current video mode!\n");
        return 0;
    }
    if (rx == 0)
        rx = _get_page_rightx(page);
    if (by == 0)
        by = _get_page_bottomy(page);
    if (rx < lx || by < ty) {
        console_puts("Illegal window size.\a\n");
        return 0;
    }
    if (rx > _get_page_rightx(page) || by > _get_page_bottomy(page)) {
        console_puts("Illegal windows attributes for current video mode!\n");
        return 0;
    }
    uint16_t wnd = 1;
    while (wnd <= MAX_WINDOWS && window_table[wnd].defined)
        ++wnd;
    if (wnd > MAX_WINDOWS) {
        char msg[64];
        std::snprintf(msg, sizeof msg, "Out of windows.  Max is %d.\a\n", int(MAX_WINDOWS));
        console_puts(msg);
        return 0;
    }
    window_record *wptr = &window_table[wnd];
    *wptr = window_record{1, page, lx, ty, rx, by, 1, 1, attr, title != nullptr, nullptr};
    if (title) {
        shrink_to_inside(wptr);
        if (int(wptr->rx) - int(wptr->lx) < 0 || int(wptr->by) - int(wptr->ty) < 0) {
            console_puts("Window has no inside!\a\n");
            *wptr = window_record{};
            return 0;
        }
        frame_window(wptr, title, overlay);
    }
    clear_window(wptr);
    return wnd;
}

// Completes a pending line end: the output position moves to the start of
// the next row, scrolling the window when it was on the bottom row.
void flush_line_end(window_record *wptr)
{
    if (wptr->cur_x != 0)
        return;
    wptr->cur_x = 1;
    enter_window(wptr);
    scroll_page("\n", wptr->page);
    leave_window(wptr);
}

// Writes len characters at the output position inside the window.
void write_in_window(window_record *wptr, const char *str, size_t len)
{
    flush_line_end(wptr);
    enter_window(wptr);
    scrolln_page(str, len, wptr->page);
    leave_window(wptr);
}

} // namespace

// Opens a window; the frame and title come with a title.
uint16_t open_doswindow(uint8_t page, const char *title, uint16_t lx, uint16_t ty, uint16_t rx,
                        uint16_t by, uint8_t attr)
{
    return create_doswindow(page, title, lx, ty, rx, by, attr, false);
}

// Opens a window that, when framed, restores what it covers on closing.
uint16_t overlay_doswindow(uint8_t page, const char *title, uint16_t lx, uint16_t ty, uint16_t rx,
                           uint16_t by, uint8_t attr)
{
    return create_doswindow(page, title, lx, ty, rx, by, attr, true);
}

// Blanks the whole rectangle, puts back an overlay's cells and frees the slot.
uint16_t close_doswindow(uint16_t wnd)
{
    window_record *wptr = find_window(wnd);
    if (!wptr)
        return 0;
    if (wptr->framed)
        widen_to_frame(wptr);
    clear_window(wptr);
    if (wptr->overlay_data)
        restore_covered_cells(wptr);
    *wptr = window_record{};
    return 0;
}

// Blanks the inside; the output position goes to (1, 1).
void erase_doswindow(uint16_t wnd)
{
    if (window_record *wptr = find_window(wnd))
        clear_window(wptr);
}

// Writes a string at the output position.
void doswindow_puts(uint16_t wnd, const char *str)
{
    if (window_record *wptr = find_window(wnd))
        write_in_window(wptr, str, std::strlen(str));
}

// Writes a line; a final LF is held back as a pending line end.
void doswindow_insert_at_bottom(uint16_t wnd, const char *str)
{
    window_record *wptr = find_window(wnd);
    size_t len = std::strlen(str);
    if (!wptr || len == 0)
        return;
    if (str[len - 1] != '\n') {
        write_in_window(wptr, str, len);
        return;
    }
    write_in_window(wptr, str, len - 1);
    wptr->cur_x = 0;
}

// Pushes the inside down and writes str on the new top row; the output
// position follows its row down, or stays on the bottom row with a pending
// line end when its row was pushed out.
void doswindow_insert_at_top(uint16_t wnd, const char *str, uint8_t attr)
{
    window_record *wptr = find_window(wnd);
    if (!wptr)
        return;
    uint16_t saved_x = wptr->cur_x;
    uint16_t saved_y = wptr->cur_y;
    uint16_t height = uint16_t(wptr->by - wptr->ty + 1);
    enter_window(wptr);
    _set_page_attr(wptr->page, attr);
    insline_page(wptr->ty, wptr->page);
    leave_window(wptr);
    wptr->cur_x = 1;
    wptr->cur_y = 1;
    doswindow_puts(wnd, str);
    if (saved_y < height) {
        wptr->cur_y = uint16_t(saved_y + 1);
        wptr->cur_x = saved_x;
    } else {
        wptr->cur_y = saved_y;
        wptr->cur_x = 0;
    }
}

// Writes str centred on the current row; text as wide as the inside or wider starts at column 1.
void doswindow_centers(uint16_t wnd, const char *str)
{
    window_record *wptr = find_window(wnd);
    if (!wptr)
        return;
    flush_line_end(wptr);
    uint16_t width = uint16_t(wptr->rx - wptr->lx + 1);
    uint16_t spare = uint16_t(width - std::strlen(str));
    uint16_t x = uint16_t(spare % 2 ? spare / 2 : spare / 2 + 1);
    if (x == 0 || x > width)
        x = 1;
    wptr->cur_x = x;
    enter_window(wptr);
    scroll_page(str, wptr->page);
    leave_window(wptr);
}

// Formats into a 256-byte buffer and writes it as doswindow_puts.
void doswindow_printf(uint16_t wnd, const char *format, ...)
{
    char msg[256];
    va_list args;
    va_start(args, format);
    size_t len = size_t(std::vsnprintf(msg, sizeof(msg), format, args));
    va_end(args);
    VM_ASSERT(len < sizeof(msg));
    doswindow_puts(wnd, msg);
}

// Sets the output position, unchecked.
void set_doswindow_xy(uint16_t wnd, uint16_t x, uint16_t y)
{
    if (window_record *wptr = find_window(wnd)) {
        wptr->cur_x = x;
        wptr->cur_y = y;
    }
}

// Reads the output position.
void get_doswindow_xy(uint16_t wnd, uint16_t *x, uint16_t *y)
{
    if (window_record *wptr = find_window(wnd)) {
        *x = wptr->cur_x;
        *y = wptr->cur_y;
    }
}

// Changes the attribute of later writes.
void set_doswindow_attr(uint16_t wnd, uint8_t attr)
{
    if (window_record *wptr = find_window(wnd))
        wptr->attr = attr;
}

// The window attribute, 0 for an unknown handle.
uint8_t get_doswindow_attr(uint16_t wnd)
{
    window_record *wptr = find_window(wnd);
    return wptr ? wptr->attr : 0;
}

// Shows the window's page.
void show_doswindow(uint16_t wnd)
{
    if (window_record *wptr = find_window(wnd))
        display_page(wptr->page);
}

// The current video mode number.
uint16_t full_view_bottom(uint8_t page)
{
    uint16_t bottom = _get_page_bottomy(page);
    return bottom < FULL_VIEW_ROWS ? bottom : uint16_t(bottom - 1);
}

uint8_t bios_get_videomode() { return bios_get_video_mode(); }

// Sets a video mode.
void bios_set_videomode(uint8_t mode) { bios_set_video_mode(mode); }
