// Video memory and BIOS video state.
#include "platform/video.h"

#include <cstring>
#include <vector>

bios_video_state bios_video;
uint8_t *video_memory = nullptr;
uint32_t video_memory_size = 0;

namespace {

std::vector<uint8_t> memory_store;
const video_host_hooks *hooks = nullptr;

void blank_pages()
{
    for (uint32_t i = 0; i < video_memory_size; i += 2) {
        video_memory[i] = ' ';
        video_memory[i + 1] = 0x07;
    }
}

} // namespace

void set_video_host_hooks(const video_host_hooks *h) { hooks = h; }

void video_host_setup(uint8_t mode, uint16_t columns, uint16_t rows)
{
    if (columns > VIDEO_MAX_COLUMNS)
        columns = VIDEO_MAX_COLUMNS;
    if (rows > VIDEO_MAX_ROWS)
        rows = VIDEO_MAX_ROWS;
    std::memset(&bios_video, 0, sizeof bios_video);
    bios_video.mode = mode;
    bios_video.columns = columns;
    bios_video.rows_minus_1 = uint8_t(rows - 1);
    bios_video.page_size = uint32_t(columns) * rows * 2;
    bios_video.hw_cursor = 0;
    memory_store.assign(size_t(bios_video.page_size) * VIDEO_PAGES, 0);
    video_memory = memory_store.data();
    video_memory_size = uint32_t(memory_store.size());
    blank_pages();
    ++bios_video.generation;
}

uint8_t bios_get_video_mode() { return bios_video.mode; }

void bios_set_video_mode(uint8_t mode)
{
    if (mode != VIDEO_MODE_COLOR && mode != VIDEO_MODE_MONO)
        return;
    if (mode == VIDEO_MODE_COLOR && hooks && hooks->color_allowed && !hooks->color_allowed())
        return;
    video_host_setup(mode, bios_video.columns, uint16_t(bios_video.rows_minus_1 + 1));
}

uint16_t bios_request_rows(uint16_t rows)
{
    uint16_t have = uint16_t(bios_video.rows_minus_1 + 1);
    if (!hooks || !hooks->request_rows)
        return have;
    uint16_t got = hooks->request_rows(rows);
    if (got == rows && got != have)
        video_host_setup(bios_video.mode, bios_video.columns, got);
    return uint16_t(bios_video.rows_minus_1 + 1);
}

void video_show_page(uint8_t page)
{
    if (page >= VIDEO_PAGES)
        return;
    bios_video.active_page = page;
    ++bios_video.generation;
}

void video_set_hw_cursor(uint16_t cell_index)
{
    bios_video.hw_cursor = cell_index;
    ++bios_video.generation;
}
