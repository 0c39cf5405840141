// Video memory and the BIOS video state, as the screen library reads them.
//
// Eight pages of cells live here exactly as in PC video memory: character
// byte first, attribute byte second, row after row. The screen library
// (textlib) writes the cells directly; the terminal (platform/terminal)
// shows the displayed page and the hardware cursor from this state. With
// `display = none`, or in tests, the same state exists with no terminal.
#pragma once
#include <cstdint>

constexpr int VIDEO_PAGES = 8;
constexpr uint16_t VIDEO_MAX_COLUMNS = 132;
constexpr uint16_t VIDEO_MAX_ROWS = 255;
constexpr uint16_t VIDEO_CURSOR_HIDDEN = 0xFFFF;

// Video modes the host knows: colour text and monochrome text.
constexpr uint8_t VIDEO_MODE_COLOR = 3;
constexpr uint8_t VIDEO_MODE_MONO = 7;

struct bios_video_state {
    uint8_t mode;                  // 3 colour, 7 monochrome
    uint16_t columns;              // columns per row
    uint8_t rows_minus_1;          // rows per page less one
    uint32_t page_size;            // bytes per page: columns x rows x 2
    uint8_t active_page;           // page on the screen
    uint16_t cursor[VIDEO_PAGES];  // per page: row in the high byte, column in the low, from 0
    uint16_t hw_cursor;            // cell index in the displayed page, or VIDEO_CURSOR_HIDDEN
    uint32_t generation;           // bumped by every change the terminal must show
};

extern bios_video_state bios_video;
extern uint8_t *video_memory;        // VIDEO_PAGES x page_size bytes
extern uint32_t video_memory_size;

// Lays out video memory for a mode and geometry: every cell a blank in
// attribute 07h, every cursor at the top-left, page 0 shown.
void video_host_setup(uint8_t mode, uint16_t columns, uint16_t rows);

// The BIOS mode query and set. Setting a mode keeps the geometry and clears
// the pages; the mode the host cannot show (colour on a terminal without
// colours) is refused, so reading back tells what was set.
uint8_t bios_get_video_mode();
void bios_set_video_mode(uint8_t mode);

// The 8 x 8 font request of the 43/50-line path: asks the terminal for that
// many rows and re-lays out video memory when it has them. Returns the rows
// now in force.
uint16_t bios_request_rows(uint16_t rows);

// Adapter start address and cursor registers.
void video_show_page(uint8_t page);
void video_set_hw_cursor(uint16_t cell_index);

// Cell pointer of page `page` at 1-based (x, y).
inline uint8_t *video_cell(uint8_t page, uint16_t x, uint16_t y)
{
    return video_memory + page * bios_video.page_size +
           ((uint32_t(y) - 1) * bios_video.columns + (x - 1)) * 2;
}

// Hooks the terminal installs: whether colour mode can be shown, and how to
// get more rows. Tests leave them unset (colour allowed, rows refused).
struct video_host_hooks {
    bool (*color_allowed)();
    uint16_t (*request_rows)(uint16_t rows);
};
void set_video_host_hooks(const video_host_hooks *hooks);
