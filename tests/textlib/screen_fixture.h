// Fixture for screen-library and window tests: an 80 x 25 colour screen with
// the library initialised, and helpers that read cells back from video memory.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/video.h"
#include "textlib/textlib.h"

// Lays out fresh video memory for the mode and initialises the library on it.
inline void setup_screen(uint8_t mode = VIDEO_MODE_COLOR, uint16_t columns = 80, uint16_t rows = 25)
{
    video_host_setup(mode, columns, rows);
    scrinit(2);
}

class text_screen : public ::testing::Test {
protected:
    void SetUp() override { setup_screen(); }
};

// Characters of columns x1..x2 of row y, trailing blanks removed.
inline std::string row_text(uint16_t y, uint16_t x1 = 1, uint16_t x2 = 80, uint8_t page = 0)
{
    std::string text;
    for (uint16_t x = x1; x <= x2; ++x)
        text += char(video_cell(page, x, y)[0]);
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

// Attribute of the cell at (x, y).
inline uint8_t attr_at(uint16_t x, uint16_t y, uint8_t page = 0)
{
    return video_cell(page, x, y)[1];
}

// Attributes of columns x1..x2 of row y.
inline std::vector<int> row_attrs(uint16_t y, uint16_t x1, uint16_t x2, uint8_t page = 0)
{
    std::vector<int> attrs;
    for (uint16_t x = x1; x <= x2; ++x)
        attrs.push_back(attr_at(x, y, page));
    return attrs;
}

// Every byte of a page, for before/after comparisons.
inline std::vector<uint8_t> page_bytes(uint8_t page = 0)
{
    const uint8_t *start = video_memory + size_t(page) * bios_video.page_size;
    return std::vector<uint8_t>(start, start + bios_video.page_size);
}

// Fills a page with distinct cells: characters and attributes vary cell by cell.
inline void fill_pattern(uint8_t page = 0)
{
    uint8_t *cell = video_memory + size_t(page) * bios_video.page_size;
    for (uint32_t i = 0; i < bios_video.page_size / 2; ++i, cell += 2) {
        cell[0] = uint8_t('A' + i % 26);
        cell[1] = uint8_t(i * 7);
    }
}

// Sets the page's text window.
inline void set_window(uint16_t lx, uint16_t ty, uint16_t rx, uint16_t by, uint8_t page = 0)
{
    _set_page_leftx(page, lx);
    _set_page_topy(page, ty);
    _set_page_rightx(page, rx);
    _set_page_bottomy(page, by);
}
