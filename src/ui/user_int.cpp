// Session user interface: display preparation and restoration, session
// text, status lines and notices.
#include "core/mainloop.h"
#include "ui/user_int.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "ax25/ax25lapb.h"
#include "ax25/ax25util.h"
#include "config/cfg_file.h"
#include "core/keybd.h"
#include "core/sound.h"
#include "core/velmorix.h"
#include "platform/clock.h"
#include "platform/host.h"
#include "platform/signals.h"
#include "platform/terminal.h"
#include "platform/video.h"
#include "textlib/textlib.h"
#include "ui/scrn_cap.h"
#include "util/vm_assert.h"
#include "windows/dos_wind.h"


uint16_t max_line_len = 0;
uint8_t saved_dos_attr = 0x07;
uint8_t saved_video_mode = 0;
uint16_t tmp_txrx_wnd = 0;
line_record *curr_line[4] = {};

namespace {

// Video modes the 43/50-line request tries, in order.
constexpr uint8_t MODE_COLOR_80 = 3;
constexpr uint8_t MODE_BW_80 = 2;

constexpr char BEL = 0x07;
constexpr uint16_t TAB_STOP = 8;
constexpr uint8_t BLINK = 0x80;
constexpr uint8_t DOUBLE_BAR = 0xBA;
constexpr char ARROW_UP_DOWN = 0x12;
constexpr char ARROW_DOWN = 0x19;
constexpr char ARROW_RIGHT = 0x1A;
constexpr char ARROW_LEFT = 0x1B;

// Tones: BEL in session text, connect and disconnect notices.
constexpr uint32_t BEL_TONE_HZ = 700;
constexpr uint32_t BEL_TONE_TICKS = 4;
constexpr uint32_t CONNECT_TONE_HZ = 300;
constexpr uint32_t DISCONNECT_TONE_HZ = 200;
constexpr uint32_t NOTICE_TONE_TICKS = 3;

// Status-line columns from the left and from the right edge W.
constexpr uint16_t STATUS_MARK_COLUMN = 12;
constexpr uint16_t STATUS_CALL_COLUMN = 16;
constexpr int STATUS_CALL_WIDTH = 9;
constexpr uint16_t LINK_FIELD_OFFSET = 19;  // after the call-sign text
constexpr uint16_t LINK_FIELD_SPARE = 39;   // W - 39 - L characters
constexpr uint16_t RIGHT_BAR_FROM_EDGE = 7;
constexpr uint16_t TXRX_FROM_EDGE = 5;

// Formatted session text stays below this.
constexpr size_t WPRINTF_BUFFER = 512;
// A chunk holds at most one screen line and its LF, tabs expanded.
constexpr size_t CHUNK_BUFFER = 2 * MAX_SCREEN_LINE + TAB_STOP + 2;
// Seconds a notice stays on the input line.
constexpr int NOTICE_SECONDS = 3;

std::FILE *connection_log = nullptr;

// Length of a session's call-sign text.
uint16_t call_text_length(int s)
{
    return uint16_t(std::strlen(cvt_AX25_addr_to_str(&cfg.my_calls[s])));
}

// Removes the blanks before a final LF in place; returns the new length.
size_t trim_line_end(char *chunk, size_t len)
{
    if (len == 0 || chunk[len - 1] != '\n')
        return len;
    size_t end = len - 1;
    while (end > 0 && chunk[end - 1] == ' ')
        --end;
    chunk[end] = '\n';
    chunk[end + 1] = '\0';
    return end + 1;
}

// Adds a chunk to the session's partial line, committing every completed
// line to the store. Returns whether the window should show the chunk.
bool append_to_current_line(int s, char *chunk, size_t len, uint8_t attr)
{
    len = trim_line_end(chunk, len);
    line_record *line = curr_line[s];
    if (attr)
        line->attr = attr;
    size_t used = std::strlen(line->data);
    for (size_t i = 0; i < len; ++i) {
        line->data[used++] = chunk[i];
        line->data[used] = '\0';
        if (chunk[i] == '\n' || used >= max_line_len) {
            commit_scrollback_line(s, line);
            used = 0;
            line->data[0] = '\0';
        }
    }
    return len != 0 && !scrollback[s];
}

// Cuts session text into chunks that each end at a line end or at the
// screen width, measured from the window's column, and shows each.
void put_session_text(int s, uint8_t attr, const char *text, size_t n)
{
    uint16_t w = output_wnd[s];
    size_t i = 0;
    while (i < n) {
        uint16_t x = 0;
        uint16_t y = 0;
        get_doswindow_xy(w, &x, &y);
        char chunk[CHUNK_BUFFER];
        size_t len = 0;
        bool took = false;
        while (i < n && (x <= max_line_len || !took)) {
            char c = text[i++];
            took = true;
            if (c == '\0')
                continue;
            if (c == '\t') {
                do {
                    chunk[len++] = ' ';
                    ++x;
                } while (x % TAB_STOP != 0 && x <= max_line_len);
            } else {
                chunk[len++] = c;
                ++x;
                if (c == '\n')
                    break;
            }
            // The window wraps at its edge: a line end right there is one too many.
            if (x > max_line_len && i < n && text[i] == '\n')
                ++i;
        }
        chunk[len] = '\0';
        if (append_to_current_line(s, chunk, len, attr)) {
            set_doswindow_attr(w, attr);
            doswindow_insert_at_bottom(w, chunk);
        }
    }
}

// Appends a notice to the connection log, opening it on first use.
void write_connection_log(const char *text)
{
    if (!cfg.log_connects) {
        close_connection_log();
        return;
    }
    if (!connection_log) {
        connection_log = std::fopen(station_path(CONNECTION_LOG_NAME).c_str(), "a");
        if (!connection_log) {
            notify_user("Unable to write to connection log!");
            return;
        }
    }
    std::time_t now = host_calendar_time();
    std::fprintf(connection_log, "%s  %s\n", std::ctime(&now), text);
    std::fflush(connection_log);
}

// The link field's text for a link state.
std::string link_field_text(uint16_t state, const char *path)
{
    switch (state) {
    case LINK_CONNECTING:
        return std::string(1, ARROW_RIGHT) + "? " + path;
    case LINK_DISCONNECTING:
        return std::string(1, ARROW_LEFT) + "? " + path;
    case LINK_CONNECTED:
    case LINK_POLLING:
        return std::string{ARROW_LEFT, ARROW_RIGHT} + " " + path;
    default:
        return "";
    }
}

// The suffix of a disconnect notice.
const char *disconnect_reason_text(uint8_t reason)
{
    switch (reason) {
    case REASON_REMOTE:
        return "(remote)";
    case REASON_TIMEOUT:
        return "(timeout)";
    case REASON_REMOTE_BUSY:
        return "(remote busy)";
    default:
        return "";
    }
}

} // namespace

void close_connection_log()
{
    if (connection_log) {
        std::fclose(connection_log);
        connection_log = nullptr;
    }
}

void initialize_display(uint8_t lines_option)
{
    scrinit(2);
    saved_dos_attr = uint8_t(_getcaxy_page(get_posx_page(0), get_posy_page(0), 0) >> 8);
    if (lines_option) {
        saved_video_mode = bios_get_videomode();
        bios_set_videomode(MODE_COLOR_80);
        if (bios_get_videomode() != MODE_COLOR_80)
            bios_set_videomode(MODE_BW_80);
        uint8_t mode = bios_get_videomode();
        if (mode == MODE_COLOR_80 || mode == MODE_BW_80)
            bios_request_rows(lines_option);
        scrinit(2);
    }
    for (uint8_t page = 0; page <= max_video_page(); ++page)
        hide_cursor_page(page);
    max_line_len = _get_page_rightx(0);
    if (max_line_len > MAX_SCREEN_LINE)
        max_line_len = MAX_SCREEN_LINE;
    for (int s = 0; s < 4; ++s) {
        if (!curr_line[s]) {
            curr_line[s] = new_line_record(MAX_SCREEN_LINE);
            if (!curr_line[s])
                out_of_memory_error();
        }
        init_scrollback(s, curr_line[s]);
    }
}

void resize_display(uint16_t columns, uint16_t rows)
{
    video_host_setup(bios_get_videomode(), columns, rows);
    scrinit(2);
    for (uint8_t page = 0; page <= max_video_page(); ++page)
        hide_cursor_page(page);
    max_line_len = _get_page_rightx(0);
    if (max_line_len > MAX_SCREEN_LINE)
        max_line_len = MAX_SCREEN_LINE;
}

void clean_up_display()
{
    monitor_wnd = close_doswindow(monitor_wnd);
    input_wnd = close_doswindow(input_wnd);
    for (int s = 0; s < N_SESSION_WINDOWS; ++s) {
        status_wnd[s] = close_doswindow(status_wnd[s]);
        output_wnd[s] = close_doswindow(output_wnd[s]);
    }
    if (saved_video_mode) {
        bios_set_videomode(saved_video_mode);
        scrinit(2);
    }
    _set_page_attr(0, saved_dos_attr);
    erase_page(1, 1, _get_page_rightx(0), _get_page_bottomy(0), 0);
    cursorxy_page(1, 1, 0);
    show_cursor_page(0);
}

// Logs the text, then cuts it into screen lines for the store and the window.
void wputtext(int session, int color_slot, const char *text, uint16_t length)
{
    VM_ASSERT(session >= 0 && session < 4);
    log_text(session, text, length);
    put_session_text(session, cfg.session_colors[session][color_slot], text, length);
}

// Takes the BELs out of the string (one tone for all of them) and shows the rest.
void wputs(int session, int color_slot, char *text)
{
    size_t kept = 0;
    size_t bells = 0;
    for (char *p = text; *p; ++p) {
        if (*p == BEL)
            ++bells;
        else
            text[kept++] = *p;
    }
    text[kept] = '\0';
    if (bells)
        start_tone(BEL_TONE_HZ, uint32_t(BEL_TONE_TICKS * bells));
    wputtext(session, color_slot, text, uint16_t(kept));
}

// Formats into a 512-byte buffer and shows the text with wputs.
void wprintf(int session, int color_slot, const char *format, ...)
{
    char str[WPRINTF_BUFFER];
    va_list args;
    va_start(args, format);
    int formatted = std::vsnprintf(str, sizeof(str), format, args);
    va_end(args);
    VM_ASSERT(formatted >= 0 && size_t(formatted) < sizeof(str));
    wputs(session, color_slot, str);
}

// Ends a partial line, so that the next output starts a line of its own.
void insure_at_col1(int session)
{
    if (!curr_line[session]->data[0])
        return;
    char line_end[] = "\n";
    if (append_to_current_line(session, line_end, 1, 0))
        doswindow_insert_at_bottom(output_wnd[session], "\n");
    log_text(session, "\n", 1);
}

// Draws the bars and the call sign of the status line.
void paint_status_line(int session)
{
    uint16_t w = status_wnd[session];
    set_doswindow_xy(w, STATUS_CALL_COLUMN, 1);
    doswindow_printf(w, "\xBA %-*s", STATUS_CALL_WIDTH, cvt_AX25_addr_to_str(&cfg.my_calls[session]));
    set_doswindow_xy(w, uint16_t(max_line_len - RIGHT_BAR_FROM_EDGE), 1);
    const char bar[] = {char(DOUBLE_BAR), '\0'};
    doswindow_puts(w, bar);
}

// Column 12: up-down arrow with older lines above, down arrow with newer below.
void show_scrollback_mark(int session)
{
    uint16_t w = status_wnd[session];
    uint8_t colour = cfg.session_colors[session][COLOR_STATUS_LINE];
    char mark[] = " ";
    if (scrollback[session] && view_top[session]) {
        if (view_top[session]->prev)
            mark[0] = ARROW_UP_DOWN;
        else if (view_bottom[session]->next)
            mark[0] = ARROW_DOWN;
    }
    set_doswindow_attr(w, uint8_t(colour | BLINK));
    set_doswindow_xy(w, STATUS_MARK_COLUMN, 1);
    doswindow_puts(w, mark);
    set_doswindow_attr(w, colour);
}

// Writes "TX"/"RX" or blanks near the right end of every status line.
void show_tx_rx_state(int session, int on, int receiving)
{
    for (int i = 0; i < cfg_n_sessions(); ++i) {
        uint16_t target = status_wnd[i] ? status_wnd[i] : tmp_txrx_wnd;
        if (!target)
            continue;
        bool tx = on && (target == tmp_txrx_wnd || i == session);
        // The indicator must not move the target's output position: the
        // substitute window may be a line someone is typing in.
        uint16_t x = 1;
        uint16_t y = 1;
        get_doswindow_xy(target, &x, &y);
        set_doswindow_xy(target, uint16_t(max_line_len - TXRX_FROM_EDGE), 1);
        doswindow_printf(target, "%s%s", tx ? "TX" : "  ", receiving ? "RX" : "  ");
        set_doswindow_xy(target, x, y);
    }
    // A transmission or reception holds the processor from here on: what the
    // screen holds now (the indicator, a notice just written) must be on the
    // terminal meanwhile, as it would be on a PC's memory-mapped screen.
    if (on || receiving)
        terminal_refresh(true);
}

// The link field of the status line for a link state, padded or cut to its width.
void show_link_field(int session, uint16_t state)
{
    char path[AX25_PATH_TEXT_MAX + 1];
    std::snprintf(path, sizeof path, "%s", cvt_AX25_path_to_str(&AX25_control[session].frame));
    int width = int(max_line_len) - LINK_FIELD_SPARE - call_text_length(session);
    if (width < 0)
        width = 0;
    uint16_t w = status_wnd[session];
    set_doswindow_xy(w, uint16_t(call_text_length(session) + LINK_FIELD_OFFSET), 1);
    doswindow_printf(w, "%-*.*s", width, width, link_field_text(state, path).c_str());
}

// Link field, notice, tone and log entry for a change of link state.
void notify_new_link_status(int session, uint16_t old_state, uint16_t new_state)
{
    show_link_field(session, new_state);
    char path[AX25_PATH_TEXT_MAX + 1];
    std::snprintf(path, sizeof path, "%s", cvt_AX25_path_to_str(&AX25_control[session].frame));

    char notice[WPRINTF_BUFFER];
    if (new_state == LINK_CONNECTED && old_state != LINK_POLLING) {
        std::snprintf(notice, sizeof notice, "***** CONNECTED to %s     ", path);
        start_tone(CONNECT_TONE_HZ, NOTICE_TONE_TICKS);
    } else if (new_state == LINK_DISCONNECTED) {
        std::snprintf(notice, sizeof notice, "***** DISCONNECTED from %s    %s ", path,
                      disconnect_reason_text(AX25_control[session].disc_reason));
        start_tone(DISCONNECT_TONE_HZ, NOTICE_TONE_TICKS);
    } else {
        return;
    }
    wprintf(session, COLOR_HIGHLIGHT, "%s\n", notice);
    write_connection_log(notice);
}

// Polls the radio side until a key arrives or the seconds have passed.
void wait_key_or_timeout(int seconds)
{
    uint32_t start = host_tick_count();
    uint32_t limit = uint32_t(seconds) * TICKS_PER_SECOND;
    while (!accept_key() && host_tick_count() - start < limit) {
        host_check_stop();
        process_rx_tx_io();
        terminal_refresh(false);
    }
}

// Shows a notice on the input line until a key or three seconds.
void notify_user(const char *message)
{
    erase_doswindow(input_wnd);
    doswindow_puts(input_wnd, message);
    wait_key_or_timeout(NOTICE_SECONDS);
    erase_doswindow(input_wnd);
}
