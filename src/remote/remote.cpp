// Remote station services: the command interpreter, its replies, the help
// screen and the mailbox. The directory listing and file typing are in
// remote_dir.cpp.
#include "remote/remote.h"

#include <cstdarg>
#include <cstring>
#include <ctime>

#include "ax25/ax25lapb.h"
#include "config/cfg_file.h"
#include "core/keybd.h"
#include "core/mainloop.h"
#include "core/version.h"
#include "monitor/heard.h"
#include "platform/clock.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "textlib/textlib.h"
#include "ui/input_line.h"
#include "ui/user_int.h"
#include "util/crlf.h"
#include "util/token.h"
#include "util/trim.h"
#include "util/vm_assert.h"
#include "windows/dos_wind.h"

mailbox_record mailboxes[4];

const remote_command_entry rcmds[] = {
    {"mail", remote_mail},         {"m", remote_mail},         {"version", remote_version},
    {"v", remote_version},         {"time", remote_time},      {"dir", remote_dir},
    {"bye", remote_bye},           {"b", remote_bye},          {"type", remote_type},
    {"stations", remote_stations}, {"j", remote_stations},     {"nodes", remote_nodes},
    {"n", remote_nodes},           {"help", remote_help},      {"?", remote_help},
    {nullptr, nullptr},
};

const char *const remote_help_lines[] = {
    "Available Velmorix remote commands (all must be proceeded with \\\\):\n",
    "\n",
    "? or HELP     - Displays this help data.\n",
    "J or STATIONS - Displays the most recently heard stations.\n",
    "N or NODES    - Displays the most recently heard nodes.\n",
    "M or MAIL     - Data received gets saved into mailbox file VM_MAIL.???.\n",
    "V or VERSION  - Displays the version of Velmorix running.\n",
    "B or BYE      - Causes a remote disconnect.\n",
    "TIME          - Displays the current time and date.\n",
    "DIR           - Displays the disk's directory.\n",
    "TYPE          - Sends a (text) file, just as DOS's type command.\n",
    "\n",
    "Note: The DIR and TYPE commands accept paths and file spec's just like DOS.\n",
    "",
};

namespace {

// A command word longer than any in the table never matches, cut or not.
constexpr size_t COMMAND_WORD_SIZE = 16;

const char *const HELP_SCREEN_TITLE = "Velmorix Remote Commands";
const char *const HELP_SCREEN_PROMPT = " Press [Esc] to exit. ";

// Run time in milliseconds as the mailbox keeps it.
int32_t run_time_now() { return int32_t(host_run_time_ms()); }

// The capture file's name: the path after its last directory separator.
const char *mailbox_file_name(int s)
{
    const std::string &p = mailboxes[s].path;
    size_t slash = p.find_last_of('/');
    return p.c_str() + (slash == std::string::npos ? 0 : slash + 1);
}

// Writes the number over the three characters after the path's last dot.
void number_mailbox_path(int s, int number)
{
    std::string &p = mailboxes[s].path;
    size_t dot = p.find_last_of('.');
    if (dot == std::string::npos || dot + 4 != p.size())
        return;
    char digits[4];
    std::snprintf(digits, sizeof digits, "%03d", number);
    p.replace(dot + 1, 3, digits);
}

} // namespace

void printf_across_link(int s, const char *format, ...)
{
    char text[256];
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    if (n < 0)
        return;
    send_across_link(s, text, uint16_t(n < int(sizeof text) ? n : int(sizeof text) - 1));
}

void send_across_link(int s, const char *bytes, uint16_t length)
{
    wputtext(s, COLOR_TX_INFO, bytes, length);
    if (connected(s))
        link_send(s, bytes, length);
}

void remote_command(int s, char *text)
{
    trim(text);
    char word[COMMAND_WORD_SIZE];
    char *argument = const_cast<char *>(extract_token(text, word, sizeof word));
    const remote_command_entry *cmd = rcmds;
    while (cmd->word && std::strcmp(cmd->word, word) != 0)
        ++cmd;
    bool bye = cmd->handler == remote_bye;
    if (!cmd->word || (!cfg.remote_commands_allowed && !bye)) {
        printf_across_link(s, ">> Invalid command.\n");
        return;
    }
    if (cmd->handler != remote_mail && mailboxes[s].file) {
        printf_across_link(s, ">> Cannot issue remote commands while in mailbox.\n");
        return;
    }
    cmd->handler(s, argument);
}

void remote_help(int s, char *)
{
    for (const char *const *line = remote_help_lines; **line; ++line)
        printf_across_link(s, "%s", *line);
}

void remote_stations(int s, char *) { display_stations(uint16_t(s), 1); }

void remote_nodes(int s, char *) { display_nodes(uint16_t(s), 1); }

void remote_version(int s, char *) { printf_across_link(s, ">> Velmorix version %s.\n", vm_version); }

void remote_time(int s, char *)
{
    std::time_t now = host_calendar_time();
    struct tm local;
    char text[32];
    if (!localtime_r(&now, &local) || !asctime_r(&local, text))
        return;
    printf_across_link(s, ">> %s", text);
}

void remote_bye(int s, char *) { close_AX25_link(s); }

void remote_help_screen()
{
    save_screen();
    uint8_t page = get_display_page();
    uint16_t bottom = _get_page_bottomy(page);
    uint16_t wnd = open_doswindow(page, HELP_SCREEN_TITLE, 1, 1, max_line_len, uint16_t(bottom - 1),
                                  cfg.session_colors[0][COLOR_RX_INFO]);
    tmp_txrx_wnd = open_doswindow(page, nullptr, 1, bottom, max_line_len, bottom,
                                  cfg.session_colors[0][COLOR_HIGHLIGHT]);
    doswindow_centers(tmp_txrx_wnd, HELP_SCREEN_PROMPT);
    doswindow_puts(wnd, "\n\n");
    for (const char *const *line = remote_help_lines; **line; ++line)
        doswindow_printf(wnd, "  %s", *line);
    get_key(process_rx_tx_io);
    tmp_txrx_wnd = close_doswindow(tmp_txrx_wnd);
    close_doswindow(wnd);
    restore_screen();
}

void init_mailboxes(const std::string &first_path)
{
    for (mailbox_record &m : mailboxes)
        m.path = first_path;
}

int get_mailbox_file(int s)
{
    mailbox_record &m = mailboxes[s];
    if (m.file) {
        std::fclose(m.file);
        m.file = nullptr;
    }
    // Exclusive creation: a name that exists is skipped, never overwritten.
    for (int i = 0; i < MAILBOX_FILES && !m.file; ++i) {
        number_mailbox_path(s, i);
        m.file = host_create_new_text_file(m.path.c_str());
    }
    if (!m.file)
        return 0;
    m.last_activity = run_time_now();
    return 1;
}

void remote_mail(int s, char *)
{
    if (mailboxes[s].file) {
        close_mail(s, "THANK YOU.  ");
    } else if (get_mailbox_file(s)) {
        printf_across_link(s, ">> Data being captured to %s.  Send \"\\\\M\" command again when done.\n",
                           mailbox_file_name(s));
        printf_across_link(s, ">> Mailbox will be closed on disconnect or if there is a %d minute gap in data.\n",
                           MAILBOX_GAP_MINUTES);
    } else {
        printf_across_link(s, ">> Sorry - No room in mailbox!\n");
    }
}

// Every captured frame reaches the disk before the next arrives, so a
// failed write is seen at once and nothing waits in a buffer at a crash.
void mailbox_capture(int s, const char *bytes, uint16_t length)
{
    mailbox_record &m = mailboxes[s];
    if (!m.file)
        return;
    m.last_activity = run_time_now();
    if (std::fwrite(bytes, 1, length, m.file) == length && std::fflush(m.file) == 0)
        return;
    std::fclose(m.file);
    m.file = nullptr;
    printf_across_link(s, ">> Error saving mail to %s!  Mailbox closed.\n", mailbox_file_name(s));
}

void close_mail(int s, const char *text)
{
    mailbox_record &m = mailboxes[s];
    if (!m.file)
        return;
    std::fclose(m.file);
    m.file = nullptr;
    if (text)
        printf_across_link(s, ">> %sClosed mail - saved as %s.\n", text, mailbox_file_name(s));
}

void check_mailbox_timeouts()
{
    int32_t now = run_time_now();
    for (int s = 0; s < 4; ++s)
        if (mailboxes[s].file && now - mailboxes[s].last_activity > MAILBOX_GAP_MS)
            close_mail(s, "TIMEOUT.  ");
}

int drive_allowed(char letter)
{
    if (letter >= 'a' && letter <= 'z')
        letter = char(letter - 'a' + 'A');
    if (letter < 'A' || letter > 'Z')
        return 0;
    return ((cfg.remote_drives >> (letter - 'A')) & 1) && host_drive_mapped(letter);
}

void deliver_info(int session, uint8_t *bytes, uint16_t length)
{
    VM_ASSERT(length <= AX25_MAX_INFO);
    char *text = reinterpret_cast<char *>(bytes);
    change_CRs_to_LFs(text, length);
    wputtext(session, COLOR_RX_INFO, text, length);
    if (length >= 2 && text[0] == '\\' && text[1] == '\\') {
        char line[AX25_MAX_INFO + 1];
        std::memcpy(line, text, length);
        line[length] = '\0';
        remote_command(session, line + 2);
    } else {
        mailbox_capture(session, text, length);
    }
    change_LFs_to_CRs(text, length);
}

