// The start-up screen layout, the layout again at a new terminal size, and
// the scroll-back budget.
#include <gtest/gtest.h>

#include <string>

#include "config/cfg_file.h"
#include "core/velmorix.h"
#include "platform/video.h"
#include "textlib/textlib.h"
#include "ui/session_fixture.h"
#include "ui/user_int.h"
#include "windows/dos_wind.h"

TEST(Layout, SessionWindowsStatusRowsAndFiller)
{
    struct row {
        uint16_t rows;
        uint16_t n_sessions;
        uint16_t lines;                 // output_wnd_lines
        std::vector<uint16_t> status;   // status row of each session
        uint16_t first_filler;          // 0: none
    } rows[] = {
        {25, 2, 11, {12, 24}, 0},
        {25, 1, 23, {24}, 0},
        {24, 2, 10, {11, 22}, 23},       // one row less for each window
        {43, 4, 9, {10, 20, 30, 40}, 41},
        {50, 3, 15, {16, 32, 48}, 49},
        {25, 9, 5, {6, 12, 18, 24}, 0},  // out of range in the file: four are served
    };
    for (const auto &r : rows) {
        for (auto &w : window_table)
            w = window_record{};
        video_host_setup(VIDEO_MODE_COLOR, 80, r.rows);
        initialize_display(0);
        apply_default_config(cfg);
        cfg.n_sessions = r.n_sessions;
        lay_out_session_windows();
        EXPECT_EQ(output_wnd_lines, r.lines) << r.rows << "/" << r.n_sessions;
        for (size_t s = 0; s < r.status.size(); ++s) {
            const window_record &out = window_table[output_wnd[s]];
            const window_record &st = window_table[status_wnd[s]];
            EXPECT_EQ(out.ty, r.status[s] - r.lines) << "session " << s;
            EXPECT_EQ(out.by, r.status[s] - 1) << "session " << s;
            EXPECT_EQ(st.ty, r.status[s]) << "session " << s;
            EXPECT_EQ(st.by, r.status[s]) << "session " << s;
            EXPECT_EQ(out.attr, 0x1F);
            EXPECT_EQ(st.attr, 0x70);
        }
        for (uint16_t y = 1; y < r.rows; ++y) {
            uint16_t cell = _getcaxy_page(1, y, 0);
            bool filler = r.first_filler && y >= r.first_filler;
            EXPECT_EQ(cell == 0x01B0, filler) << "row " << y;
        }
    }
}

// The text of page 0's row y, columns 1 to n, trailing blanks removed.
std::string page_row(uint16_t y, uint16_t n)
{
    std::string text;
    for (uint16_t x = 1; x <= n; ++x)
        text += char(_getcaxy_page(x, y, 0) & 0xFF);
    return text.erase(text.find_last_not_of(' ') + 1);
}

// Smaller, larger and wider: the windows open again at the new size, each
// session window shows its newest lines (a view of older ones ends), the
// status lines their fields at the new width, the input line the bottom row.
TEST(Layout, LaidOutAgainAtANewSize)
{
    set_up_sessions(2, 25);
    for (int i = 0; i < 30; ++i)
        wprintf(0, COLOR_RX_INFO, "line %d\n", i);
    wprintf(1, COLOR_RX_INFO, "other session\n");
    ASSERT_EQ(start_scrollback(0), 1);
    move_scrollback(0, -5);
    const struct {
        uint16_t columns, rows;
    } sizes[] = {{80, 24}, {100, 43}, {132, 50}, {80, 25}};
    for (const auto &size : sizes) {
        SCOPED_TRACE(std::to_string(size.columns) + " x " + std::to_string(size.rows));
        lay_out_screen_again(size.columns, size.rows);
        uint16_t lines = uint16_t((size.rows - 3) / 2);
        EXPECT_EQ(max_line_len, size.columns);
        EXPECT_EQ(output_wnd_lines, lines);
        EXPECT_EQ(window_table[status_wnd[1]].ty, 2 * lines + 2);
        EXPECT_EQ(window_table[input_wnd].ty, size.rows);
        EXPECT_EQ(window_table[input_wnd].rx, size.columns);
        EXPECT_EQ(scrollback[0], 0);
        for (uint16_t y = 1; y <= lines; ++y)
            EXPECT_EQ(page_row(y, 20), "line " + std::to_string(29 - lines + y)) << "row " << y;
        EXPECT_EQ(page_row(uint16_t(lines + 2), 13), "other session");
        for (uint16_t status : {uint16_t(lines + 1), uint16_t(2 * lines + 2)}) {
            EXPECT_EQ(page_row(status, 23).substr(15), "\xBA NOCALL") << "row " << status;
            EXPECT_EQ(_getcaxy_page(uint16_t(size.columns - 7), status, 0) & 0xFF, 0xBA) << "row " << status;
        }
    }
    for (int s = 0; s < 2; ++s)
        forget_stored_lines(s);
}

TEST(Layout, ScrollbackBudget)
{
    struct row {
        uint32_t free_bytes;
        uint16_t line_len;
        uint16_t lines;
    } rows[] = {
        {65535, 80, 0},                 // less than the reserve
        {65536, 80, 0},
        {65536 + 320, 80, 1},
        {65536 + 319, 80, 0},
        {1u << 20, 80, 3072},
        {64u << 20, 80, 65535},         // capped at the 16-bit count
        {64u << 20, 132, 65535},
        {0xFFFFFFFFu, 132, 65535},
    };
    for (const auto &r : rows)
        EXPECT_EQ(scrollback_budget(r.free_bytes, r.line_len), r.lines) << r.free_bytes;
}
