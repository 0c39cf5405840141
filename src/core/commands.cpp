// Operator commands.
#include "core/commands.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "ax25/ax25lapb.h"
#include "ax25/ax25util.h"
#include "config/cfg_file.h"
#include "core/keybd.h"
#include "core/mainloop.h"
#include "core/sound.h"
#include "core/velmorix.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/shell.h"
#include "textlib/textlib.h"
#include "ui/input_line.h"
#include "ui/scrn_cap.h"
#include "ui/scrollbk.h"
#include "ui/user_int.h"
#include "util/crlf.h"
#include "windows/dos_wind.h"

namespace {

// Answer buffers: each prompt's last answer is its next template.
constexpr size_t ANSWER_SIZE = 132;
char connect_text[ANSWER_SIZE];
char datagram_path[ANSWER_SIZE];
char datagram_text[ANSWER_SIZE];
char upload_name[ANSWER_SIZE];
char log_name[ANSWER_SIZE];
char snapshot_name[ANSWER_SIZE];
char dump_name[ANSWER_SIZE];

// Upload blocks.
constexpr size_t UPLOAD_BLOCK = 256;

// A yes/no question on the input line: yes only for Enter after Y or y.
int ask_yes_no(const char *prompt)
{
    char answer[2] = "";
    return get_user_input(input_wnd, prompt, answer, 1) && (answer[0] == 'Y' || answer[0] == 'y');
}

// Reads up to `size` bytes of a text file, CR LF arriving as LF. 0 at the
// end of the file or on a read error (the stream's error flag tells).
size_t read_text_block(std::FILE *f, char *buf, size_t size)
{
    size_t n = 0;
    while (n < size) {
        int c = read_text_char(f);
        if (c == EOF)
            break;
        buf[n++] = char(c);
    }
    return n;
}

// The completion chime: 2600 Hz twice.
void upload_complete_tones()
{
    frequency_on(2600);
    tone_delay(15);
    tone_off();
    tone_delay(9);
    frequency_on(2600);
    tone_delay(15);
    tone_off();
}

// The read-error tone: 500 Hz for two seconds.
void upload_error_tone()
{
    frequency_on(500);
    tone_delay(36);
    tone_off();
}

} // namespace

void connect_command(int s)
{
    if (AX25_control[s].state != LINK_DISCONNECTED)
        return;
    if (!get_user_input(input_wnd, "Connect to: ", connect_text, 0))
        return;
    if (!set_link_path(s, connect_text)) {
        notify_user("Unacceptable connection path.");
        return;
    }
    open_AX25_link(s);
}

void disconnect_command(int s)
{
    uint16_t state = AX25_control[s].state;
    if (state == LINK_DISCONNECTED)
        return;
    if (state == LINK_DISCONNECTING || confirm_disconnect())
        close_AX25_link(s);
}

int confirm_exit()
{
    return ask_yes_no("Are you sure you wish to EXIT VELMORIX? [Y/N] : ");
}

int confirm_disconnect()
{
    return ask_yes_no("Are you sure you wish to DISCONNECT? [Y/N] : ");
}

void pause_command()
{
    save_screen();
    doswindow_puts(input_wnd, "\n Entire screen has been frozen.  Press any key to resume.");
    get_key(process_rx_tx_io);
    erase_doswindow(input_wnd);
    restore_screen();
}

void datagram_command()
{
    char *lf = std::strchr(datagram_text, '\n');
    if (lf)
        *lf = '\0';
    if (!get_user_input(input_wnd, "Message Path : ", datagram_path, 0) || !datagram_path[0])
        return;
    if (!get_user_input(input_wnd, "Message : ", datagram_text, 0))
        datagram_text[0] = '\0';
    else if (datagram_text[0] && std::strlen(datagram_text) < ANSWER_SIZE - 1)
        std::strcat(datagram_text, "\n");
    if (!send_datagram(datagram_path, datagram_text))
        notify_user("Unable to send Datagram Message.  Invalid path?");
}

void upload_command(int s)
{
    if (!connected(s)) {
        beep();
        return;
    }
    char prompt[64];
    std::snprintf(prompt, sizeof prompt, "Enter session %d upload (transmit) file: ", s);
    if (!get_user_input(input_wnd, prompt, upload_name, 0) || !upload_name[0])
        return;
    char notice[512];
    struct stat st;
    // Only a regular file: a FIFO without a writer or a device would hold
    // the open or the reads, and with them the radio.
    const char *why = nullptr;
    std::FILE *f = host_open_regular_file(upload_name, 0, &why);
    if (!f) {
        std::snprintf(notice, sizeof notice, "Error opening '%s' : %s", upload_name, why);
        notify_user(notice);
        return;
    }
    unsigned long length = fstat(fileno(f), &st) == 0 ? static_cast<unsigned long>(st.st_size) : 0;
    doswindow_printf(input_wnd, "\nUploading %s; [ESC] aborts.", upload_name);
    uint32_t start = host_tick_count();
    uint32_t acked_at_start = AX25_control[s].n_bytes_acked;
    unsigned long queued = 0;
    bool aborted = false, link_lost = false;
    char block[UPLOAD_BLOCK];
    for (;;) {
        size_t n = read_text_block(f, block, sizeof block);
        if (n == 0)
            break;
        // The first pass per block goes on at once; further passes wait
        // for the link to take the block and may idle meanwhile.
        bool first_pass = true;
        do {
            if (first_pass)
                poll_between_blocks();
            else
                process_rx_tx_io();
            first_pass = false;
            if (accept_key() == KEY_ESC) {
                aborted = true;
                break;
            }
        } while (AX25_queue_full(s) && connected(s));
        if (aborted)
            break;
        // A link lost meanwhile takes no more: what is left is not sent,
        // and not shown as sent.
        if (!link_send(s, block, uint16_t(n))) {
            link_lost = true;
            break;
        }
        queued += n;
        wputtext(s, COLOR_TX_INFO, block, uint16_t(n));
        if (n < sizeof block)
            break;
    }
    if (aborted) {
        notify_user(" * Upload aborted. * ");
    } else if (link_lost) {
        unsigned long acked = AX25_control[s].n_bytes_acked - acked_at_start;
        upload_error_tone();
        std::snprintf(notice, sizeof notice, " * Link lost: upload stopped, %lu of %lu bytes acknowledged. * ",
                      acked < queued ? acked : queued, length);
        notify_user(notice);
    } else {
        uint32_t seconds = (host_tick_count() - start) / TICKS_PER_SECOND;
        if (seconds == 0)
            seconds = 1;
        if (std::ferror(f)) {
            upload_error_tone();
            std::snprintf(notice, sizeof notice, "Error reading '%s' : %s", upload_name, std::strerror(errno));
        } else {
            if (cfg.sound_on)
                upload_complete_tones();
            std::snprintf(notice, sizeof notice,
                          " Upload complete.  (%lu seconds for %lu bytes = %lu bytes/sec)",
                          static_cast<unsigned long>(seconds), length, length / seconds);
        }
        notify_user(notice);
    }
    erase_doswindow(input_wnd);
    std::fclose(f);
}

int ask_output_file(const char *prompt, char *name, int *append)
{
    *append = 0;
    if (!get_user_input(input_wnd, prompt, name, 0) || !name[0])
        return 0;
    struct stat st;
    if (stat(name, &st) != 0)
        return 1;
    char answer[2] = "";
    if (!get_user_input(input_wnd, "File already exists.  Overwrite/Append/Cancel? [O/A/C] : ", answer, 1))
        return 0;
    if (answer[0] == 'O' || answer[0] == 'o')
        return 1;
    if (answer[0] == 'A' || answer[0] == 'a') {
        *append = 1;
        return 1;
    }
    return 0;
}

void close_session_log(int s)
{
    char notice[256];
    std::snprintf(notice, sizeof notice, " Closing session %d log file  %s   (%lu bytes) ", s,
                  current_log_file[s], static_cast<unsigned long>(current_log_size[s]));
    notify_user(notice);
    close_log_file(s);
    show_log_mark(s);
}

void toggle_session_log(int s)
{
    if (logging_enabled(s)) {
        close_session_log(s);
        return;
    }
    char prompt[64];
    std::snprintf(prompt, sizeof prompt, "Enter session %d log file: ", s);
    int append = 0;
    if (!ask_output_file(prompt, log_name, &append))
        return;
    open_log_file(s, log_name, append);
    if (logging_enabled(s))
        show_log_mark(s);
}

void snapshot_command(int s)
{
    char prompt[64];
    std::snprintf(prompt, sizeof prompt, "Enter session %d snapshot file: ", s);
    int append = 0;
    if (ask_output_file(prompt, snapshot_name, &append))
        write_current_screen_to_file(s, snapshot_name, append);
}

void scrollback_dump_command(int s)
{
    int append = 0;
    if (ask_output_file("Enter scrollback dump file: ", dump_name, &append))
        write_scrollback_to_file(s, dump_name, append);
}

void dos_shell_command()
{
    uint16_t rows = _get_page_bottomy(0);
    uint32_t cells = uint32_t(rows) * max_line_len;
    std::string saved(size_t(cells) * 2, '\0');
    readscr(reinterpret_cast<uint8_t *>(saved.data()), 0, 1, 1, cells, 2);
    _set_page_attr(0, cfg.session_colors[0][COLOR_RX_INFO]);
    erase_page(1, 1, max_line_len, rows, 0);
    cursorxy_page(1, 1, 0);
    scroll_page("Type \"EXIT\" to return to VELMORIX.\n\n", 0);
    scroll_page("NOTE: If the video mode gets changed, make sure that it is set\n", 0);
    scroll_page("      back to this mode before returning to VELMORIX.\n\n", 0);
    show_cursor_page(0);
    std::string shell;
    int ran = host_run_shell(shell);
    hide_cursor_page(0);
    putscr(reinterpret_cast<const uint8_t *>(saved.data()), 0, 1, 1, cells, 2);
    if (!ran) {
        char notice[256];
        std::snprintf(notice, sizeof notice, "Unable to execute %s.", shell.c_str());
        notify_user(notice);
    }
}
