// The shown page.
#include "textlib/disppage.h"

#include "platform/video.h"
#include "textlib/scrinit.h"

uint8_t _curr_display_page;
uint8_t logical_display_page;
uint8_t unsaved_display_page;

// Records the page as chosen; a page the adapter has is also put on the
// screen with its cursor (visible only when the page's cursor is on).
void display_page(uint8_t page)
{
    logical_display_page = page;
    unsaved_display_page = page;
    if (page > max_page)
        return;
    _curr_display_page = page;
    video_show_page(page);
    video_set_hw_cursor(cursor_blinking[page] ? cursorp[page] : VIDEO_CURSOR_HIDDEN);
}

// The page last chosen with display_page.
uint8_t get_display_page() { return logical_display_page; }

// The page to return to after a saved page.
uint8_t get_unsaved_display_page() { return unsaved_display_page; }
