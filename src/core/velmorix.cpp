// Start-up, command line and shutdown.
#include "core/velmorix.h"
#include "core/link_wiring.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/cfg_edit.h"
#include "config/cfg_file.h"
#include "core/commands.h"
#include "core/keybd.h"
#include "core/sound.h"
#include "core/version.h"
#include "ax25/ax25lapb.h"
#include "ax25/ax25util.h"
#include "core/mainloop.h"
#include "phys/phys_rx.h"
#include "phys/timer.h"
#include "platform/clock.h"
#include "platform/host.h"
#include "platform/memory.h"
#include "platform/modem.h"
#include "platform/signals.h"
#include "platform/station_lock.h"
#include "platform/terminal.h"
#include "remote/remote.h"
#include "screens/screens.h"
#include "textlib/textlib.h"
#include "ui/link_display.h"
#include "ui/scrn_cap.h"
#include "ui/user_int.h"
#include "util/info_option.h"
#include "util/vm_assert.h"
#include "windows/dos_wind.h"

std::string this_program_runstring;
std::string config_path;
std::string mailbox_base_path;
std::time_t program_start_time = 0;
int start_immediately = 0;
uint8_t video_lines = 0;
uint16_t max_scrollback_lines = 0;

uint16_t full_wnd = 0;
uint16_t input_wnd = 0;
uint16_t monitor_wnd = 0;
uint16_t output_wnd[N_SESSION_WINDOWS] = {};
uint16_t status_wnd[N_SESSION_WINDOWS] = {};
uint16_t output_wnd_lines = 0;
int input_session = -1;

namespace {

// Start-up refuses to run with less than this much memory.
constexpr uint32_t MIN_FREE_MEMORY = 0x18000;

const char *const DEFAULT_CONFIG_NAME = "VELMORIX.CFG";
const char *const MAILBOX_FIRST_NAME = "VM_MAIL.000";

const char *const DEFAULT_PROMPT = " Press [Esc] to exit. ";

// Rows below the last status line and above the input line.
constexpr uint8_t FILLER_CHAR = 0xB0;
constexpr uint8_t FILLER_ATTR = 0x01;

// Memory kept back from the scroll-back budget.
constexpr uint32_t SCROLLBACK_RESERVE = 65536;
const char *const START_PROMPT = " Press [Enter] to start, [Alt-O] to configure, or [Esc] to exit. ";
// The start prompt after the first-start editor was left without a call.
const char *const NOCALL_START_PROMPT = " Your call is NOCALL: [Alt-O] and G set it.  [Enter] to start, [Esc] to exit. ";

// What start-up has shown on the whole-screen window, and whether it ended
// in a fatal stop: then the same text goes to standard error once the
// terminal is given back, so that it is seen after the screen is restored,
// with display = none and in scripts.
std::string startup_text;
bool startup_failed = false;

// A start-up message: on the whole-screen window (when there is one) and
// kept for the report. The window goes back to the left edge only at a
// final line feed, so a message of several lines goes line by line.
void startup_message(const char *text)
{
    startup_text += text;
    if (!full_wnd)
        return;
    std::string rest = text;
    for (size_t end; (end = rest.find('\n')) != std::string::npos; rest.erase(0, end + 1))
        doswindow_puts(full_wnd, rest.substr(0, end + 1).c_str());
    doswindow_puts(full_wnd, rest.c_str());
}

// The configuration reader's messages go to the whole-screen window.
void config_message_to_screen(const char *text)
{
    startup_message(text);
}

// The title erases the whole-screen window: what start-up said before it
// (the configuration created or replaced) is shown again below it, on the
// screen only, and the modem's notices follow.
void title_with_startup_messages()
{
    show_title_screen();
    size_t first = startup_text.find_first_not_of('\n');
    if (first == std::string::npos)
        return;
    doswindow_puts(full_wnd, "\n");
    doswindow_puts(full_wnd, startup_text.c_str() + first);
}

// Exit handler: the terminal is given back last, after the display is
// restored; after a fatal stop in start-up its messages follow on stderr.
void close_terminal_at_exit()
{
    terminal_close();
    if (!startup_failed)
        return;
    size_t first = startup_text.find_first_not_of('\n');
    if (first == std::string::npos)
        return;
    std::string report = startup_text.substr(first);
    if (report.back() != '\n')
        report += '\n';
    std::fputs(report.c_str(), stderr);
}

// Exit handler: the display as the shell should find it.
void clean_up_display_at_exit()
{
    clean_up_display();
    terminal_refresh(true);
}

// Exit handler: the channel slot is released whatever ends the program.
void close_modem_at_exit()
{
    host_close_modem();
}

// SIGTERM or SIGHUP: the logs and the mailboxes are flushed and closed,
// then the exit handlers release the channel slot and give the terminal back.
void stop_in_order()
{
    for (int s = 0; s < N_SESSION_WINDOWS; ++s) {
        if (logging_enabled(s))
            close_log_file(s);
        close_mail(s, nullptr);
    }
    std::exit(0);
}

// The station call is still the default of a new configuration.
bool call_is_nocall()
{
    return std::strcmp(cvt_AX25_addr_to_str(&cfg.my_calls[0]), "NOCALL") == 0;
}

// The start prompt: Enter starts, Esc ends, Alt-O configures; 1 to start.
// After a first start that left the call unset it says how to set it.
int start_prompt(bool first_start)
{
    for (;;) {
        uint16_t key = prompt_for_key(first_start && call_is_nocall() ? NOCALL_START_PROMPT : START_PROMPT);
        if (key == KEY_ENTER)
            return 1;
        if (key == KEY_ESC)
            return 0;
        if (key == KEY_ALT_O)
            config_screen(config_path.c_str());
    }
}

// One option of the command line; returns 0 for an unknown option.
int take_option(const char *arg)
{
    const char *rest = arg + 1;
    char key = char(std::toupper(static_cast<unsigned char>(*rest)));
    if (key == 'A') {
        start_immediately = 1;
        return 1;
    }
    if (key == 'F') {
        config_path = rest + 1;
        return 1;
    }
    if (key >= '0' && key <= '9') {
        long lines = std::strtol(rest, nullptr, 10);
        if (lines == 43 || lines == 50) {
            video_lines = uint8_t(lines);
            return 1;
        }
    }
    return 0;
}

} // namespace

void print_usage(std::FILE *to)
{
    std::fprintf(to, "VELMORIX v%s\n\n", vm_version);
    std::fputs("USAGE:  VELMORIX [/A] [/nn] [/F<configfilename>]\n\n"
               "Where [] surround optional parameters; <> surround parameter fields.\n\n"
               "        /A starts program without waiting for a key\n\n"
               "        /nn is either /43 (for EGA) or /50 (for VGA) and\n"
               "            will force to 43 or 50 line mode.  By default,\n"
               "            the current video mode will be used.\n\n"
               "        /F<configfilename> is used to specify an alternate\n"
               "                           configuration file name.\n\n",
               to);
}

command_line_result parse_command_line(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        info_request request = info_option(arg);
        if (request == info_request::USAGE) {
            print_usage(stdout);
            return {1, 1};
        }
        if (request == info_request::VERSION) {
            std::printf("velmorix %s\n", vm_version);
            return {1, 1};
        }
        if (arg[0] != '/') {
            print_usage();
            return {0, 0};
        }
        if (!take_option(arg)) {
            std::fprintf(stderr, "Unknown option : /%s\n", arg + 1);
            print_usage();
            return {0, 0};
        }
    }
    return {1, 0};
}

uint32_t mem_avail() { return host_mem_free(); }

void lay_out_session_windows()
{
    uint16_t bottom_row = _get_page_bottomy(0);
    int n = cfg_n_sessions();
    output_wnd_lines = uint16_t((bottom_row - n - 1) / n);
    _set_page_attr(0, 0x07);
    erase_page(1, 1, max_line_len, bottom_row, 0);
    uint16_t last_bottom = 0;
    for (int s = 0; s < n; ++s) {
        uint16_t top = uint16_t(s * (output_wnd_lines + 1) + 1);
        last_bottom = uint16_t(top + output_wnd_lines - 1);
        output_wnd[s] = open_doswindow(0, nullptr, 1, top, max_line_len, last_bottom,
                                       cfg.session_colors[s][COLOR_RX_INFO]);
        status_wnd[s] = open_doswindow(0, nullptr, 1, uint16_t(last_bottom + 1), max_line_len,
                                       uint16_t(last_bottom + 1), cfg.session_colors[s][COLOR_STATUS_LINE]);
        paint_status_line(s);
    }
    uint16_t first_fill = uint16_t(last_bottom + 2);
    if (first_fill <= bottom_row - 1)
        fill_page(FILLER_CHAR, FILLER_ATTR, 1, first_fill, max_line_len,
                  uint16_t(bottom_row - first_fill), 0);
}

void lay_out_screen_again(uint16_t columns, uint16_t rows)
{
    input_wnd = close_doswindow(input_wnd);
    for (int s = 0; s < N_SESSION_WINDOWS; ++s) {
        status_wnd[s] = close_doswindow(status_wnd[s]);
        output_wnd[s] = close_doswindow(output_wnd[s]);
    }
    full_wnd = close_doswindow(full_wnd);
    resize_display(columns, rows);
    uint16_t bottom = _get_page_bottomy(0);
    full_wnd = open_doswindow(0, nullptr, 1, 1, max_line_len, bottom, 0x1F);
    lay_out_session_windows();
    input_wnd = open_doswindow(0, nullptr, 1, bottom, max_line_len, bottom,
                               cfg.session_colors[0][COLOR_INPUT_LINE]);
    for (int s = 0; s < cfg_n_sessions(); ++s) {
        show_newest_lines(s);
        show_log_mark(s);
        show_link_field(s, AX25_control[s].state);
        show_window_slots(s);
    }
}

uint16_t scrollback_budget(uint32_t free_bytes, uint16_t line_len)
{
    if (free_bytes < SCROLLBACK_RESERVE || line_len == 0)
        return 0;
    uint32_t lines = (free_bytes - SCROLLBACK_RESERVE) / (4u * line_len);
    return lines > 0xFFFF ? uint16_t(0xFFFF) : uint16_t(lines);
}

int open_startup_display(bool quiet)
{
    // abort() skips the exit handlers: a failed invariant gives the
    // terminal back before its message.
    std::atexit(close_terminal_at_exit);
    vm_assert_set_cleanup(terminal_close);
    std::string term_error;
    if (!terminal_open(video_lines, term_error)) {
        terminal_close();
        if (!quiet)
            std::fprintf(stderr, "%s\n", term_error.c_str());
        return 0;
    }
    initialize_display(video_lines);
    std::atexit(clean_up_display_at_exit);
    full_wnd = open_doswindow(0, nullptr, 1, 1, max_line_len, _get_page_bottomy(0), 0x1F);
    return 1;
}

uint16_t prompt_for_key(const char *text)
{
    // With no terminal nobody can answer: the prompt takes Esc at once.
    if (!host.display_terminal)
        return KEY_ESC;
    // Before the input line exists the prompt takes the bottom row only:
    // the messages above it stay on the screen while it waits.
    bool own_row = !input_wnd;
    uint16_t bottom = _get_page_bottomy(0);
    uint16_t wnd = own_row ? open_doswindow(0, nullptr, 1, bottom, max_line_len, bottom, 0x1F) : input_wnd;
    uint8_t attr = get_doswindow_attr(wnd);
    set_doswindow_attr(wnd, cfg.session_colors[0][COLOR_HIGHLIGHT]);
    erase_doswindow(wnd);
    set_doswindow_xy(wnd, 1, 1);
    doswindow_centers(wnd, text ? text : DEFAULT_PROMPT);
    uint16_t key = get_key(nullptr);
    set_doswindow_attr(wnd, attr);
    erase_doswindow(wnd);
    if (own_row)
        close_doswindow(wnd);
    return key;
}

// A fatal stop in start-up: the message joins what the screen shows, the
// operator reads it until a key, and the report goes to stderr at exit.
int startup_failure(const std::string &text)
{
    startup_failed = true;
    startup_message("\n");
    startup_message(text.c_str());
    if (full_wnd)
        prompt_for_key(nullptr);
    return EXIT_FATAL;
}

void out_of_memory_error()
{
    if (input_session >= 0 && input_session < N_SESSION_WINDOWS)
        doswindow_puts(status_wnd[input_session], "\n  Fatal Error -- Out of Memory!  ");
    beep();
    prompt_for_key(nullptr);
    std::exit(EXIT_FATAL);
}

int velmorix_main(int argc, char **argv)
{
    this_program_runstring = argc > 0 ? argv[0] : "velmorix";
    host_clock_start();
    host_install_signal_handlers();
    host_set_stop_handler(stop_in_order);
    install_radio_hooks();

    config_path = station_path(DEFAULT_CONFIG_NAME);
    mailbox_base_path = station_path(MAILBOX_FIRST_NAME);
    init_mailboxes(mailbox_base_path);

    command_line_result command_line = parse_command_line(argc, argv);
    if (!command_line.ok)
        return EXIT_FATAL;
    if (command_line.answered)
        return 0;

    // Settings, memory and the station directory's lock are checked before
    // the screen opens (the settings say whether there is one); a failure
    // still shows there when it can.
    std::string early_error;
    // The station directory's lock, held until the process ends.
    int station_lock_fd = -1;
    if (!load_host_settings(station_path(HOST_SETTINGS_FILE), early_error))
        ;
    else if (mem_avail() < MIN_FREE_MEMORY)
        early_error = "Not enough free memory to run Velmorix.";
    else
        host_lock_station(station_directory(), station_lock_fd, early_error);
    if (!early_error.empty()) {
        if (host.display_terminal && open_startup_display(true))
            return startup_failure(early_error);
        std::fprintf(stderr, "%s\n", early_error.c_str());
        return EXIT_FATAL;
    }

    if (!open_startup_display())
        return EXIT_FATAL;

    set_config_message_sink(config_message_to_screen);
    uint16_t created = 0;
    if (!read_config_file(config_path.c_str(), &created))
        return startup_failure("");
    set_config_message_sink(nullptr);
    if (!start_immediately)
        title_with_startup_messages();

    std::string modem_error;
    if (!host_open_modem(modem_error))
        return startup_failure(modem_error);
    std::atexit(close_modem_at_exit);
    std::string notice = host_modem_notice();
    if (!notice.empty()) {
        startup_message("\n");
        startup_message(notice.c_str());
    }
    tx_key(0, 0);

    monitor_wnd = 0;
    uint16_t bottom = _get_page_bottomy(0);
    input_wnd = open_doswindow(0, nullptr, 1, bottom, max_line_len, bottom,
                               cfg.session_colors[0][COLOR_INPUT_LINE]);

    install_link_events();
    initialize_receive_queues();
    init_logging();
    if (created && config_screen(config_path.c_str())) {
        startup_message("\nConfig file ");
        startup_message(config_path.c_str());
        startup_message(" saved with your changes.");
    }

    if (!start_immediately && !start_prompt(created != 0))
        return 0;

    max_scrollback_lines = scrollback_budget(mem_avail(), max_line_len);
    write_init_port();
    program_start_time = host_calendar_time();
    lay_out_session_windows();
    set_doswindow_attr(input_wnd, cfg.session_colors[0][COLOR_INPUT_LINE]);
    erase_doswindow(input_wnd);
    beacon_if_needed(0);

    main_loop(config_path.c_str());

    for (int s = 0; s < cfg_n_sessions(); ++s) {
        if (logging_enabled(s))
            close_session_log(s);
        close_mail(s, nullptr);
    }
    return 0;
}
