// Page cursors and the visible (hardware) cursor.
#include "textlib/cursor.h"

#include "platform/video.h"
#include "textlib/disppage.h"
#include "textlib/scrinit.h"

// Moves the page's cursor to (x, y) and places the visible cursor.
void cursorxy_page(uint16_t x, uint16_t y, uint8_t page)
{
    cursorp[page] = textlib_pos(x, y);
    setcur_page(cursorp[page], page);
}

// Column of the page's cursor.
uint16_t get_posx_page(uint8_t page) { return uint16_t(cursorp[page] % llinelen + 1); }

// Row of the page's cursor.
uint16_t get_posy_page(uint8_t page) { return uint16_t(cursorp[page] / llinelen + 1); }

// Column and row of the page's cursor.
void get_cursor_pos_page(uint16_t *x, uint16_t *y, uint8_t page)
{
    *x = get_posx_page(page);
    *y = get_posy_page(page);
}

// Records the position as the page's BIOS cursor (row high, column low) and
// moves the visible cursor when the page is shown with its cursor on.
void setcur_page(uint16_t position, uint8_t page)
{
    bios_video.cursor[page] = uint16_t(((position / llinelen) << 8) | (position % llinelen));
    if (page == _curr_display_page && cursor_blinking[page])
        video_set_hw_cursor(position);
}

// Turns the page's cursor on and places it.
void show_cursor_page(uint8_t page)
{
    cursor_blinking[page] = 1;
    setcur_page(cursorp[page], page);
}

// Turns the page's cursor off; on the shown page the cursor is parked beyond the last cell.
void hide_cursor_page(uint8_t page)
{
    cursor_blinking[page] = 0;
    if (page == _curr_display_page)
        video_set_hw_cursor(VIDEO_CURSOR_HIDDEN);
}
