// The start-up screen layout and the scroll-back budget.
#include <gtest/gtest.h>

#include "config/cfg_file.h"
#include "core/velmorix.h"
#include "platform/video.h"
#include "textlib/textlib.h"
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
