// Fixture for the information screens: the session layout of start-up on an
// 80-column screen in UTC, a copy of the page taken while a screen waits for
// its key, and whole-row comparisons of characters and attributes.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "core/keybd.h"
#include "core/velmorix.h"
#include "platform/ports.h"
#include "ui/session_fixture.h"

// A stretch of a row: its text, all in one attribute.
struct cell_run {
    std::string text;
    uint8_t attr;
};

// One page of cells as video memory holds them.
struct page_copy {
    std::vector<uint8_t> bytes;
    uint16_t columns = 0;

    static page_copy now(uint8_t page = 0)
    {
        return {page_bytes(page), bios_video.columns};
    }
    char ch(uint16_t x, uint16_t y) const { return char(bytes[(size_t(y - 1) * columns + (x - 1)) * 2]); }
    uint8_t attr(uint16_t x, uint16_t y) const { return bytes[(size_t(y - 1) * columns + (x - 1)) * 2 + 1]; }
};

// Attributes as runs, "35x1F 43x07", so that a failure reads.
inline std::string attr_runs(const std::vector<uint8_t> &attrs)
{
    std::string out;
    for (size_t i = 0; i < attrs.size();) {
        size_t j = i;
        while (j < attrs.size() && attrs[j] == attrs[i])
            ++j;
        char run[16];
        std::snprintf(run, sizeof run, "%s%zux%02X", out.empty() ? "" : " ", j - i, attrs[i]);
        out += run;
        i = j;
    }
    return out;
}

// Columns x1..x2 of row y hold the runs one after the other and then blanks
// in `rest_attr`, cell for cell.
inline void expect_row(const page_copy &page, uint16_t y, uint16_t x1, uint16_t x2,
                       const std::vector<cell_run> &runs, uint8_t rest_attr)
{
    std::string want_text;
    std::vector<uint8_t> want_attrs;
    for (const cell_run &r : runs) {
        want_text += r.text;
        want_attrs.insert(want_attrs.end(), r.text.size(), r.attr);
    }
    size_t width = size_t(x2 - x1 + 1);
    ASSERT_LE(want_text.size(), width) << "row " << y;
    want_attrs.resize(width, rest_attr);
    want_text.resize(width, ' ');
    std::string text;
    std::vector<uint8_t> attrs;
    for (uint16_t x = x1; x <= x2; ++x) {
        text += page.ch(x, y);
        attrs.push_back(page.attr(x, y));
    }
    EXPECT_EQ(text, want_text) << "row " << y;
    EXPECT_EQ(attr_runs(attrs), attr_runs(want_attrs)) << "row " << y;
}

// The footer every information screen shows on the last row.
inline void expect_footer(const page_copy &page, uint16_t row, uint8_t attr)
{
    const std::string prompt = " Press [Esc] to exit. ";
    uint16_t spare = uint16_t(80 - prompt.size());
    expect_row(page, row, 1, 80, {{std::string(spare / 2, ' '), attr}, {prompt, attr}}, attr);
}

// While a screen waits for its key, the poll pass reads the carrier-detect
// port: the first read copies the page and types the key that closes it.
// Once taken, the backend is a quiet channel.
struct waiting_screen {
    page_copy page;
    bool taken = true;
    uint16_t key = 'x';
};

inline waiting_screen waiting;

inline int waiting_screen_read(uint16_t, uint8_t *value)
{
    if (!waiting.taken) {
        waiting.page = page_copy::now(get_display_page());
        waiting.taken = true;
        put_key(waiting.key);
    }
    *value = cfg.cd_active_high ? 0x00 : 0xFF;  // no carrier
    return 1;
}

inline int waiting_screen_write(uint16_t, uint8_t) { return 1; }

inline const port_backend waiting_screen_backend = {waiting_screen_read, waiting_screen_write};

// Runs a screen that waits for a key and returns the page as it stood then.
inline page_copy page_while_waiting(void (*screen)(), uint16_t key = 'x')
{
    waiting = waiting_screen{};
    waiting.taken = false;
    waiting.key = key;
    set_port_backend(&waiting_screen_backend);
    screen();
    EXPECT_TRUE(waiting.taken) << "the screen never waited with the poll pass";
    return waiting.page;
}

class info_screen : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("TZ", "UTC", 1);
        tzset();
        set_up_sessions(2);
        program_start_time = host_calendar_time();
        waiting = waiting_screen{};
        set_port_backend(&waiting_screen_backend);  // a quiet channel for the poll pass
    }
    void TearDown() override { set_port_backend(nullptr); }
};
