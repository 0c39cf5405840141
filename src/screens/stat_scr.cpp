// The status screen: date and time, uptime, the receive and transmit
// statistics and each session's scroll-back and log, kept up to date while
// it is open. It redraws only when the second, the count of frame events
// received or the count of frames sent has changed (about once a second on
// a quiet channel, at once when traffic comes or goes), and runs the poll
// pass between the groups of lines, so that drawing never keeps the radio
// side waiting.
#include <cstdio>
#include <ctime>

#include "ax25/ax25lapb.h"
#include "ax25/dlink_rx.h"
#include "config/cfg_file.h"
#include "core/keybd.h"
#include "core/mainloop.h"
#include "core/velmorix.h"
#include "phys/phys_rx.h"
#include "phys/tx_queue.h"
#include "platform/clock.h"
#include "screens/info_frame.h"
#include "screens/screens.h"
#include "ui/scrn_cap.h"
#include "ui/scrollbk.h"
#include "windows/dos_wind.h"

namespace {

const char *const STATUS_TITLE = "Velmorix Status";

info_frame frame{};

// What the last drawing showed: nothing yet, so that the first pass draws.
std::time_t drawn_time = 0;
uint32_t drawn_rx_total = 0xFFFFFFFFu;
uint32_t drawn_tx_frames = 0xFFFFFFFFu;
int drawn_log_lines = 0;

int log_lines_now()
{
    int n = 0;
    for (int s = 0; s < cfg_n_sessions(); ++s)
        if (logging_enabled(s))
            ++n;
    return n;
}

// First row: the local date and time, then the uptime.
void draw_times(uint16_t wnd, std::time_t now)
{
    const uint8_t *colors = cfg.session_colors[0];
    set_doswindow_attr(wnd, colors[COLOR_TX_INFO]);
    process_rx_tx_io();
    std::tm local{};
    if (!localtime_r(&now, &local))
        local = std::tm{};
    process_rx_tx_io();
    doswindow_printf(wnd, "      Status at %02d/%02d/%02d %02d:%02d:%02d  ", local.tm_mon + 1, local.tm_mday,
                     local.tm_year % 100, local.tm_hour, local.tm_min, local.tm_sec);
    process_rx_tx_io();
    uptime_parts up = split_uptime(int32_t(now - program_start_time));
    process_rx_tx_io();
    doswindow_printf(wnd, "    Uptime %lu days %02d:%02d:%02d\n\n", static_cast<unsigned long>(up.days), up.hours,
                     up.minutes, up.seconds);
    process_rx_tx_io();
}

// The statistics counters in their three groups.
void draw_counters(uint16_t wnd)
{
    set_doswindow_attr(wnd, cfg.session_colors[0][COLOR_RX_INFO]);
    auto line = [wnd](const char *format, uint32_t value) {
        doswindow_printf(wnd, format, static_cast<unsigned long>(value));
    };
    line("      %10lu good frames received\n", n_rx_good);
    line("      %10lu framing errors\n", n_rx_frame_errors);
    line("      %10lu CRC errors\n", n_rx_crc_errors);
    line("      %10lu receive queue overflows\n", n_rx_queue_overflows);
    line("      %10lu receive buffer overflows\n\n", n_rx_buf_overflows);
    process_rx_tx_io();
    line("      %10lu REJ frames received  (reject/retransmit)\n", n_rx_rejects);
    line("      %10lu FRMR frames received (unrecoverable reject)\n\n", n_rx_frmr);
    process_rx_tx_io();
    line("      %10lu frames transmitted\n", n_tx_frames);
    line("      %10lu of which were digipeated frames.\n", n_digipeats);
    process_rx_tx_io();
}

// Per session: the scroll-back in use and, while it logs, the log file.
void draw_sessions(uint16_t wnd)
{
    for (int s = 0; s < cfg_n_sessions(); ++s) {
        doswindow_printf(wnd, "\r\n Session %d : %3u/%u scroll-back buffer lines in use.", s,
                         unsigned(n_scrollback_lines[s]), unsigned(max_scrollback_lines));
        if (logging_enabled(s))
            doswindow_printf(wnd, "\r\n             Logging to %s (%ld bytes logged)", current_log_file[s],
                             static_cast<long>(current_log_size[s]));
    }
}

void draw_status(std::time_t now, std::time_t before)
{
    uint16_t wnd = frame.main_wnd;
    // A log that closed while the screen is open (a full disk) or a clock
    // set back leaves fewer or shorter lines: the old ones must not stay.
    int log_lines = log_lines_now();
    if (log_lines != drawn_log_lines || now < before) {
        set_doswindow_attr(wnd, cfg.session_colors[0][COLOR_RX_INFO]);
        erase_doswindow(wnd);
    }
    drawn_log_lines = log_lines;
    set_doswindow_xy(wnd, 1, 1);
    draw_times(wnd, now);
    draw_counters(wnd);
    draw_sessions(wnd);
}

} // namespace

uptime_parts split_uptime(int32_t elapsed_seconds)
{
    uint32_t elapsed = elapsed_seconds < 0 ? 0u : uint32_t(elapsed_seconds);
    uptime_parts up{};
    up.seconds = int(elapsed % 60);
    up.minutes = int((elapsed / 60) % 60);
    up.hours = int((elapsed / 3600) % 24);
    up.days = elapsed / 86400;
    return up;
}

void open_status_screen()
{
    frame = open_info_frame(STATUS_TITLE, cfg.session_colors[0][COLOR_RX_INFO]);
    drawn_time = 0;
    drawn_rx_total = 0xFFFFFFFFu;
    drawn_tx_frames = 0xFFFFFFFFu;
    drawn_log_lines = 0;
}

int status_screen_pass()
{
    std::time_t now = host_calendar_time();
    if (now != drawn_time || n_rx_total != drawn_rx_total || n_tx_frames != drawn_tx_frames) {
        std::time_t before = drawn_time;
        drawn_time = now;
        drawn_rx_total = n_rx_total;
        drawn_tx_frames = n_tx_frames;
        draw_status(now, before);
    }
    process_rx_tx_io();
    return accept_key() != 0;
}

void close_status_screen()
{
    close_info_frame(frame);
}

void status_screen()
{
    open_status_screen();
    while (!status_screen_pass())
        ;
    close_status_screen();
}
