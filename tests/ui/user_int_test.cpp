// Session display: cutting text into screen lines, tabs, trailing blanks,
// BEL tones, the status line's fields, the TX/RX indicator, link notices
// with the connection log, and notices on the input line.
#include "ui/user_int.h"

#include <cstdlib>
#include <regex>

#include "ax25/ax25lapb.h"
#include "core/keybd.h"
#include "core/sound.h"
#include "platform/ports.h"
#include "support/test_support.h"
#include "ui/session_fixture.h"

namespace {

using lines = std::vector<std::string>;

// Output position of a window.
uint16_t column_of(uint16_t wnd)
{
    uint16_t x = 99, y = 99;
    get_doswindow_xy(wnd, &x, &y);
    return x;
}

// Characters of a status row, every column kept.
std::string status_cells(uint16_t row, uint16_t x1, uint16_t x2)
{
    std::string text;
    for (uint16_t x = x1; x <= x2; ++x)
        text += char(video_cell(0, x, row)[0]);
    return text;
}

} // namespace

TEST_F(session_screen, TextIsCutIntoStoredLinesAndScreenRows)
{
    const std::string x80(80, 'x');
    struct row {
        const char *name;
        bool line_end_pending;  // window column counter 0 instead of a fresh 1
        std::string text;
        lines stored;           // store after the text, partial line last
        lines screen;           // rows 1 to 3 of session 0's window
    };
    const row rows[] = {
        {"80 + LF in a fresh window: one line, one row", false, x80 + "\n", {x80, ""}, {x80, "", ""}},
        {"80 + LF after a line end: the LF makes a line and a row", true, x80 + "\n",
         {x80, "\n", ""}, {"", x80, ""}},
        {"blanks before LF are dropped", false, "abc   \nd", {"abc\n", "d"}, {"abc", "d", ""}},
        {"a TAB after a line end is 8 blanks", true, "\tX", {"        X"}, {"", "        X", ""}},
        {"a TAB in a fresh window is 7 blanks", false, "\tX", {"       X"}, {"       X", "", ""}},
        {"100 characters: cut at the width, no LF", false, std::string(100, 'y'),
         {std::string(80, 'y'), std::string(20, 'y')}, {std::string(80, 'y'), std::string(20, 'y'), ""}},
        {"NUL bytes are not shown", false, std::string("a\0b\n", 4), {"ab\n", ""}, {"ab", "", ""}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        set_up_sessions();
        if (r.line_end_pending)
            set_doswindow_xy(output_wnd[0], 0, 1);
        wputtext(0, COLOR_RX_INFO, r.text.data(), uint16_t(r.text.size()));
        EXPECT_EQ(stored_lines(0), r.stored);
        EXPECT_EQ(n_scrollback_lines[0], r.stored.size() - 1);
        for (uint16_t y = 1; y <= 3; ++y)
            EXPECT_EQ(row_text(y), r.screen[y - 1]) << "row " << y;
    }
}

TEST_F(session_screen, TextTakesTheColourOfItsSlot)
{
    char text[] = "hi\n";
    wputs(1, COLOR_TX_INFO, text);
    uint16_t row = uint16_t(output_wnd_lines + 2);
    EXPECT_EQ(row_text(row), "hi");
    EXPECT_EQ(attr_at(1, row), cfg.session_colors[1][COLOR_TX_INFO]);
    EXPECT_EQ(sb_head[1]->attr, cfg.session_colors[1][COLOR_TX_INFO]);
}

TEST_F(session_screen, BellsAreRemovedAndSoundOneTone)
{
    char text[] = "a\ab\ac\n";
    uint32_t now = host_tick_count();
    wputs(0, COLOR_RX_INFO, text);
    EXPECT_STREQ(text, "abc\n");
    EXPECT_EQ(stored_lines(0), (lines{"abc\n", ""}));
    EXPECT_EQ(speaker.n_starts, 1u);
    EXPECT_EQ(speaker.divisor, TONE_FREQUENCY_BASE / 700);
    EXPECT_EQ(tone_end_time, now + 8);
}

TEST_F(session_screen, InsureAtCol1EndsOnlyAPartialLine)
{
    insure_at_col1(0);
    EXPECT_EQ(stored_lines(0), lines{""});
    wprintf(0, COLOR_RX_INFO, "%s %d", "part", 1);
    insure_at_col1(0);
    wprintf(0, COLOR_RX_INFO, "next");
    EXPECT_EQ(stored_lines(0), (lines{"part 1\n", "next"}));
    EXPECT_EQ(row_text(1), "part 1");
    EXPECT_EQ(row_text(2), "next");
}

TEST_F(session_screen, TextDuringScrollbackIsStoredButNotShown)
{
    for (int i = 0; i < 20; ++i)
        wprintf(0, COLOR_RX_INFO, "line %d\n", i);
    ASSERT_EQ(start_scrollback(0), 1);
    std::vector<uint8_t> before = page_bytes();
    wprintf(0, COLOR_RX_INFO, "while viewing\n");
    EXPECT_EQ(page_bytes(), before);
    EXPECT_EQ(stored_lines(0).at(20), "while viewing\n");
}

TEST_F(session_screen, StatusLineFields)
{
    // The disconnected case writes the connection log: into a scratch home.
    scratch_dir dir;
    setenv("VELMORIX_HOME", dir.path.c_str(), 1);
    // Session 1 is NOCALL-1: the bar at 16, the call from 18, the bar at W - 7.
    uint16_t row = uint16_t(2 * output_wnd_lines + 2);
    EXPECT_EQ(status_cells(row, 16, 27), "\xBA NOCALL-1  ");
    EXPECT_EQ(uint8_t(video_cell(0, 73, row)[0]), 0xBA);
    EXPECT_EQ(attr_at(16, row), cfg.session_colors[1][COLOR_STATUS_LINE]);

    struct row_case {
        const char *name;
        uint16_t state;
        const char *path;
        std::string field;  // columns L + 19 = 27 to W - 21 = 59
    };
    std::string long_path = "N0CALL-3 v RELAY-1,RELAY-2,RELAY-3,RELAY-4,RELAY-5";
    const row_case cases[] = {
        {"connecting", LINK_CONNECTING, "N0CALL-3", "\x1A? N0CALL-3"},
        {"disconnecting", LINK_DISCONNECTING, "N0CALL-3", "\x1B? N0CALL-3"},
        {"connected, with digipeaters", LINK_CONNECTED, "N0CALL-3 via RELAY", "\x1B\x1A N0CALL-3 [via RELAY]"},
        {"polling", LINK_POLLING, "N0CALL-3", "\x1B\x1A N0CALL-3"},
        {"cut to the field", LINK_CONNECTED, long_path.c_str(),
         std::string("\x1B\x1A N0CALL-3 [via RELAY-1,RELAY-2,RELAY-3").substr(0, 33)},
        {"disconnected: blank", LINK_DISCONNECTED, "N0CALL-3", ""},
    };
    for (const row_case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(cvt_str_to_AX25_path(c.path, &AX25_control[1].frame));
        notify_new_link_status(1, LINK_POLLING, c.state);
        std::string expected = c.field + std::string(33 - c.field.size(), ' ');
        EXPECT_EQ(status_cells(row, 27, 59), expected);
        EXPECT_EQ(uint8_t(video_cell(0, 73, row)[0]), 0xBA);
    }
}

TEST_F(session_screen, TxRxIndicator)
{
    uint16_t row0 = uint16_t(output_wnd_lines + 1);
    uint16_t row1 = uint16_t(2 * output_wnd_lines + 2);
    struct row {
        const char *name;
        int session, on, receiving;
        const char *shown0, *shown1;  // columns 75 to 78 of each status line
    };
    const row rows[] = {
        {"session 1 transmits", 1, 1, 0, "    ", "TX  "},
        {"transmitter released", 1, 0, 0, "    ", "    "},
        {"receiving shows on every line and clears TX", 0, 0, 1, "  RX", "  RX"},
        {"session 0 transmits", 0, 1, 0, "TX  ", "    "},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        show_tx_rx_state(r.session, r.on, r.receiving);
        EXPECT_EQ(status_cells(row0, 75, 78), r.shown0);
        EXPECT_EQ(status_cells(row1, 75, 78), r.shown1);
    }
}

TEST_F(session_screen, TxRxIndicatorGoesToTheSubstituteWindowWhileStatusLinesAreHidden)
{
    uint16_t saved[2] = {status_wnd[0], status_wnd[1]};
    status_wnd[0] = status_wnd[1] = 0;
    tmp_txrx_wnd = input_wnd;
    set_doswindow_xy(input_wnd, 5, 1);
    show_tx_rx_state(1, 1, 0);
    EXPECT_EQ(status_cells(25, 75, 78), "TX  ");
    EXPECT_EQ(column_of(input_wnd), 5);
    status_wnd[0] = saved[0];
    status_wnd[1] = saved[1];
}

TEST_F(session_screen, LinkNoticesTonesAndConnectionLog)
{
    scratch_dir dir;
    setenv("VELMORIX_HOME", dir.path.c_str(), 1);
    ASSERT_TRUE(cvt_str_to_AX25_path("N0CALL-3 via RELAY", &AX25_control[0].frame));
    struct row {
        const char *name;
        uint16_t old_state, new_state;
        uint8_t reason;
        const char *notice;  // nullptr: none
        uint32_t tone_hz;
    };
    const row rows[] = {
        {"connected", LINK_CONNECTING, LINK_CONNECTED, 0, "***** CONNECTED to N0CALL-3 [via RELAY]     ", 300},
        {"back from polling: no notice", LINK_POLLING, LINK_CONNECTED, 0, nullptr, 0},
        {"connecting: no notice", LINK_DISCONNECTED, LINK_CONNECTING, 0, nullptr, 0},
        {"timeout", LINK_CONNECTING, LINK_DISCONNECTED, REASON_TIMEOUT,
         "***** DISCONNECTED from N0CALL-3 [via RELAY]    (timeout) ", 200},
        {"remote", LINK_CONNECTED, LINK_DISCONNECTED, REASON_REMOTE,
         "***** DISCONNECTED from N0CALL-3 [via RELAY]    (remote) ", 200},
        {"remote busy", LINK_CONNECTING, LINK_DISCONNECTED, REASON_REMOTE_BUSY,
         "***** DISCONNECTED from N0CALL-3 [via RELAY]    (remote busy) ", 200},
        {"local: no suffix", LINK_DISCONNECTING, LINK_DISCONNECTED, REASON_LOCAL,
         "***** DISCONNECTED from N0CALL-3 [via RELAY]     ", 200},
    };
    std::string expected_log;
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        AX25_control[0].disc_reason = r.reason;
        tone_off();
        uint32_t starts = speaker.n_starts;
        size_t lines_before = stored_lines(0).size();
        notify_new_link_status(0, r.old_state, r.new_state);
        if (!r.notice) {
            EXPECT_EQ(speaker.n_starts, starts);
            EXPECT_EQ(stored_lines(0).size(), lines_before);
            continue;
        }
        EXPECT_EQ(speaker.n_starts, starts + 1);
        EXPECT_EQ(speaker.divisor, TONE_FREQUENCY_BASE / r.tone_hz);
        std::string shown = r.notice;
        shown.erase(shown.find_last_not_of(' ') + 1);
        EXPECT_EQ(stored_lines(0).at(lines_before - 1), shown + "\n");
        EXPECT_EQ(sb_tail[0]->prev->attr, cfg.session_colors[0][COLOR_HIGHLIGHT]);
        expected_log += std::string("  ") + r.notice + "\n";
    }
    std::string log;
    for (unsigned char c : read_file_bytes(dir.file("VMCONLOG.TXT")))
        log += char(c);
    // Each entry: the ctime line, then two blanks and the notice.
    std::regex ctime_line("[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}\n");
    std::string without_times = std::regex_replace(log, ctime_line, "");
    EXPECT_EQ(without_times, expected_log);
    auto entries = std::distance(std::sregex_iterator(log.begin(), log.end(), ctime_line),
                                 std::sregex_iterator());
    EXPECT_EQ(entries, 5);
}

TEST_F(session_screen, ConnectionLogOffWritesNothingAndClosesTheLog)
{
    scratch_dir dir;
    setenv("VELMORIX_HOME", dir.path.c_str(), 1);
    cfg.log_connects = 0;
    notify_new_link_status(0, LINK_CONNECTING, LINK_CONNECTED);
    EXPECT_FALSE(file_exists(dir.file("VMCONLOG.TXT")));

    cfg.log_connects = 1;
    notify_new_link_status(0, LINK_CONNECTED, LINK_DISCONNECTED);
    size_t size_on = read_file_bytes(dir.file("VMCONLOG.TXT")).size();
    EXPECT_GT(size_on, 0u);
    cfg.log_connects = 0;
    notify_new_link_status(0, LINK_CONNECTING, LINK_CONNECTED);
    EXPECT_EQ(read_file_bytes(dir.file("VMCONLOG.TXT")).size(), size_on);
}

TEST_F(session_screen, ConnectionLogThatCannotBeOpenedIsRetriedAtTheNextNotice)
{
    scratch_dir dir;
    std::string missing = dir.file("no/such/dir");
    setenv("VELMORIX_HOME", missing.c_str(), 1);
    fake_clock_set_step(1000000);
    uint32_t start = host_tick_count();
    notify_new_link_status(0, LINK_CONNECTING, LINK_CONNECTED);
    // The failure notice waits its three seconds on the input line.
    EXPECT_GE(host_tick_count() - start, 54u);
    EXPECT_EQ(stored_lines(0).at(0), "***** CONNECTED to\n");

    setenv("VELMORIX_HOME", dir.path.c_str(), 1);
    notify_new_link_status(0, LINK_CONNECTED, LINK_DISCONNECTED);
    EXPECT_TRUE(file_exists(dir.file("VMCONLOG.TXT")));
}

TEST_F(session_screen, NoticeWaitsThreeSecondsOrUntilAKey)
{
    fake_clock_set_step(1000000);
    uint32_t start = host_tick_count();
    notify_user("Hello");
    uint32_t waited = host_tick_count() - start;
    EXPECT_GE(waited, 54u);
    EXPECT_LE(waited, 55u);
    EXPECT_EQ(row_text(25), "");

    put_key('k');
    put_key('j');
    start = host_tick_count();
    notify_user("Hello");
    EXPECT_LE(host_tick_count() - start, 1u);
    // The key that ended the notice is gone; the next one is still there.
    EXPECT_EQ(accept_key(), 'j');
}
