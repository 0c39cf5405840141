// The status screen: every line in its place and colour, the uptime, the
// session and log lines, and redrawing when a frame arrives, when the second
// changes and after a log closed while it is open.
#include "screens/screens.h"

#include "ax25/ax25lapb.h"
#include "ax25/dlink_rx.h"
#include "phys/modem_wire.h"
#include "phys/phys_rx.h"
#include "phys/tx_queue.h"
#include "screens/screens_fixture.h"
#include "support/test_support.h"
#include "ui/scrn_cap.h"
#include "ui/scrollbk.h"

namespace {

// Inside of the framed main window on 80 x 25: columns 2-79, rows 2-23.
constexpr uint16_t IN_LEFT = 2, IN_RIGHT = 79, IN_TOP = 2, IN_BOTTOM = 23;

uint8_t color(int slot) { return cfg.session_colors[0][slot]; }

// The page after the first pass of a freshly opened status screen.
page_copy status_page_after_passes(int passes = 1)
{
    open_status_screen();
    for (int i = 0; i < passes; ++i)
        EXPECT_EQ(status_screen_pass(), 0);
    return page_copy::now();
}

// The inside row y holds `text` in rx_info and nothing else.
void expect_inside(const page_copy &page, uint16_t y, const std::string &text)
{
    expect_row(page, y, IN_LEFT, IN_RIGHT, {{text, color(COLOR_RX_INFO)}}, color(COLOR_RX_INFO));
}

void expect_first_row(const page_copy &page, const std::string &date_time, const std::string &uptime)
{
    expect_row(page, IN_TOP, IN_LEFT, IN_RIGHT,
               {{"      Status at " + date_time + "  ", color(COLOR_TX_INFO)},
                {"    Uptime " + uptime, color(COLOR_TX_INFO)}},
               color(COLOR_RX_INFO));
}

// Date and time as the first row shows them (the fixture runs in UTC).
std::string date_time(std::time_t t)
{
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::snprintf(text, sizeof text, "%02d/%02d/%02d %02d:%02d:%02d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year % 100,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
}

std::string row_string(const page_copy &page, uint16_t y)
{
    std::string text;
    for (uint16_t x = IN_LEFT; x <= IN_RIGHT; ++x)
        text += page.ch(x, y);
    return text;
}

} // namespace

TEST_F(info_screen, StatusScreenShowsEveryLineTwoSessionsOneLogging)
{
    scratch_dir dir;
    n_rx_good = 1;
    n_rx_frame_errors = 22;
    n_rx_crc_errors = 333;
    n_rx_queue_overflows = 4444;
    n_rx_buf_overflows = 55555;
    n_rx_rejects = 666666;
    n_rx_frmr = 7777777;
    n_tx_frames = 88888888;
    n_digipeats = 4294967295u;
    n_rx_total = 12;
    program_start_time = host_calendar_time() - 90061;
    n_scrollback_lines[0] = 7;
    n_scrollback_lines[1] = 123;
    init_logging();
    std::string log_name = dir.file("s1.log");
    open_log_file(1, log_name.c_str(), 0);
    current_log_size[1] = 4567;

    page_copy page = status_page_after_passes();
    close_status_screen();
    close_log_file(1);

    EXPECT_NE(row_string(page, 1).find("Velmorix Status"), std::string::npos);
    expect_first_row(page, "01/01/26 00:00:00", "1 days 01:01:01");
    const char *const rows[] = {
        "",
        "               1 good frames received",
        "              22 framing errors",
        "             333 CRC errors",
        "            4444 receive queue overflows",
        "           55555 receive buffer overflows",
        "",
        "          666666 REJ frames received  (reject/retransmit)",
        "         7777777 FRMR frames received (unrecoverable reject)",
        "",
        "        88888888 frames transmitted",
        "      4294967295 of which were digipeated frames.",
        "",
        " Session 0 :   7/1000 scroll-back buffer lines in use.",
        " Session 1 : 123/1000 scroll-back buffer lines in use.",
    };
    uint16_t y = IN_TOP + 1;
    for (const char *text : rows)
        expect_inside(page, y++, text);
    expect_inside(page, y++, "             Logging to " + log_name + " (4567 bytes logged)");
    while (y <= IN_BOTTOM)
        expect_inside(page, y++, "");
    expect_footer(page, 25, color(COLOR_HIGHLIGHT));
}

TEST_F(info_screen, StatusUptimeCases)
{
    struct uptime_case {
        int32_t elapsed;
        const char *shown;
    } cases[] = {
        {90061, "1 days 01:01:01"},   // every field one
        {59, "0 days 00:00:59"},      // under a minute
        {86399, "0 days 23:59:59"},   // the last second before a day
        {86400 * 400 + 3600, "400 days 01:00:00"},
        {-5, "0 days 00:00:00"},      // the clock set back before start-up
    };
    for (const uptime_case &c : cases) {
        SCOPED_TRACE(c.shown);
        program_start_time = host_calendar_time() - c.elapsed;
        page_copy page = status_page_after_passes();
        close_status_screen();
        expect_first_row(page, "01/01/26 00:00:00", c.shown);
    }
}

TEST_F(info_screen, StatusRedrawsWhenAFrameArrivesWithoutWaitingForTheClock)
{
    wire_setup();
    cfg.n_sessions = 2;
    // Start just after a second begins, so the frame arrives within it.
    std::time_t t = host_calendar_time();
    while (host_calendar_time() == t)
        fake_clock_advance_ns(10000000);
    t = host_calendar_time();
    program_start_time = t;

    open_status_screen();
    EXPECT_EQ(status_screen_pass(), 0);
    expect_inside(page_copy::now(), IN_TOP + 2, "               0 good frames received");

    line_bytes f = frame_bytes(frame_spec{{"N0XYZ", "N0OTH"}, 0x03, 0xF0, "hello"});
    uint16_t fcs = compute_fcs(f.data(), uint16_t(f.size() - 2));
    f[f.size() - 2] = uint8_t(fcs & 0xFF);
    f[f.size() - 1] = uint8_t(fcs >> 8);
    line_builder line(wire_now() + 1000000);
    line.flags(10);
    line.bytes(f);
    line.flags(2);
    wire_schedule(line.transitions, line.end_ns() + 1000000);

    for (int i = 0; i < 1000 && n_rx_good == 0; ++i)
        EXPECT_EQ(status_screen_pass(), 0);
    ASSERT_EQ(n_rx_good, 1u);
    EXPECT_EQ(status_screen_pass(), 0);
    ASSERT_EQ(host_calendar_time(), t) << "the frame took the clock into the next second";
    page_copy page = page_copy::now();
    expect_inside(page, IN_TOP + 2, "               1 good frames received");
    expect_first_row(page, date_time(t), "0 days 00:00:00");

    // The next second redraws the clock with nothing else happening.
    fake_clock_advance_ns(1000000000);
    EXPECT_EQ(status_screen_pass(), 0);
    expect_first_row(page_copy::now(), date_time(t + 1), "0 days 00:00:01");
    close_status_screen();
}

TEST_F(info_screen, StatusLogLineGoesWhenTheLogClosesWhileOpen)
{
    scratch_dir dir;
    init_logging();
    std::string log_name = dir.file("s0.log");
    open_log_file(0, log_name.c_str(), 0);
    page_copy before = status_page_after_passes();
    EXPECT_NE(row_string(before, 17).find("Logging to"), std::string::npos);

    close_log_file(0);
    fake_clock_advance_ns(1000000000);
    EXPECT_EQ(status_screen_pass(), 0);
    page_copy after = page_copy::now();
    close_status_screen();
    expect_first_row(after, "01/01/26 00:00:01", "0 days 00:00:01");
    EXPECT_EQ(row_string(after, 17).substr(0, 11), " Session 1 ");
    for (uint16_t y = 18; y <= IN_BOTTOM; ++y)
        expect_inside(after, y, "");
}
