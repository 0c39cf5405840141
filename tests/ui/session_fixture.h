// Fixture for the session display, monitor and frame reception tests: an
// 80 x 25 colour screen prepared as start-up prepares it (display
// initialised, default configuration, the session windows and status lines
// laid out, the input line), on the fake clock, with helpers that read the
// scroll-back store and build raw frames.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ax25/ax25lapb.h"
#include "ax25/ax25util.h"
#include "ax25/dlink_rx.h"
#include "config/cfg_file.h"
#include "core/velmorix.h"
#include "phys/rx_frame.h"
#include "platform/clock.h"
#include "textlib/screen_fixture.h"
#include "ui/user_int.h"
#include "windows/dos_wind.h"

// The session windows as start-up lays them out: one output window and one
// status line per session, the rows left over filled, the input line last.
inline void lay_out_test_session_windows()
{
    lay_out_session_windows();
    uint16_t bottom_row = _get_page_bottomy(0);
    input_wnd = open_doswindow(0, nullptr, 1, bottom_row, max_line_len, bottom_row,
                               cfg.session_colors[0][COLOR_INPUT_LINE]);
}

// Empties a session's store: the stored lines go, the partial line is emptied.
inline void forget_stored_lines(int s)
{
    if (!curr_line[s])
        return;
    while (sb_head[s] != curr_line[s]) {
        line_record *old = sb_head[s];
        sb_head[s] = old->next;
        free_line_record(old);
    }
    curr_line[s]->prev = curr_line[s]->next = nullptr;
    curr_line[s]->data[0] = '\0';
    curr_line[s]->attr = 0;
    init_scrollback(s, curr_line[s]);
}

// Forgets the windows and the stored lines of an earlier set-up in the same test.
inline void forget_earlier_sessions()
{
    for (auto &w : window_table)
        w = window_record{};
    for (int s = 0; s < 4; ++s)
        forget_stored_lines(s);
}

// Default configuration with `n_sessions` sessions, display ready, fake clock.
inline void set_up_sessions(int n_sessions = 2, uint16_t rows = 25)
{
    forget_earlier_sessions();
    for (link_control &link : AX25_control)
        link.state = LINK_DISCONNECTED;
    connect_state_changed = 1;
    fake_clock_enable();
    reset_config_record();
    apply_default_config(cfg);
    cfg.n_sessions = uint16_t(n_sessions);
    video_host_setup(VIDEO_MODE_COLOR, 80, rows);
    initialize_display(0);
    max_scrollback_lines = 1000;
    lay_out_test_session_windows();
}

class session_screen : public ::testing::Test {
protected:
    void SetUp() override { set_up_sessions(); }
};

// The stored lines of a session, oldest first, then the partial line.
inline std::vector<std::string> stored_lines(int s)
{
    std::vector<std::string> lines;
    for (line_record *r = sb_head[s]; r; r = r->next)
        lines.push_back(r->data);
    return lines;
}

// Everything a session's store holds, as one text (the partial line last).
inline std::string stored_text(int s)
{
    std::string text;
    for (line_record *r = sb_head[s]; r; r = r->next)
        text += r->data;
    return text;
}

// An address from its text (test input is always valid).
inline ax25_addr addr(const char *text)
{
    ax25_addr a{};
    EXPECT_TRUE(cvt_str_to_AX25_addr(text, &a)) << text;
    return a;
}

// Builds a raw frame: addresses (a trailing '*' sets the C/H bit), control,
// optional protocol identifier, information and two check bytes.
struct frame_spec {
    std::vector<std::string> addrs;  // destination, source, digipeaters
    uint8_t control = 0x03;
    int pid = -1;                    // -1: none
    std::string info;
};

inline std::vector<uint8_t> frame_bytes(const frame_spec &f)
{
    std::vector<uint8_t> b;
    for (size_t i = 0; i < f.addrs.size(); ++i) {
        std::string t = f.addrs[i];
        bool mark = !t.empty() && t.back() == '*';
        if (mark)
            t.pop_back();
        ax25_addr a = addr(t.c_str());
        if (mark)
            a.ssid |= AX25_CH_BIT;
        if (i + 1 == f.addrs.size())
            a.ssid |= AX25_EXTENSION_BIT;
        b.insert(b.end(), a.call, a.call + 6);
        b.push_back(a.ssid);
    }
    b.push_back(f.control);
    if (f.pid >= 0)
        b.push_back(uint8_t(f.pid));
    b.insert(b.end(), f.info.begin(), f.info.end());
    b.push_back(0x12);
    b.push_back(0x34);
    return b;
}

inline rx_frame raw_frame(const std::vector<uint8_t> &bytes)
{
    rx_frame raw{};
    raw.n = uint16_t(bytes.size());
    std::copy(bytes.begin(), bytes.end(), raw.bytes);
    return raw;
}

inline rx_frame raw_frame(const frame_spec &f) { return raw_frame(frame_bytes(f)); }
