// Start-up, command line and shutdown.
#include "core/velmorix.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/cfg_file.h"
#include "core/commands.h"
#include "core/keybd.h"
#include "core/sound.h"
#include "core/version.h"
#include "ax25/ax25util.h"
#include "core/mainloop.h"
#include "phys/phys_rx.h"
#include "phys/timer.h"
#include "platform/clock.h"
#include "platform/host.h"
#include "platform/memory.h"
#include "platform/modem.h"
#include "platform/signals.h"
#include "platform/terminal.h"
#include "remote/remote.h"
#include "screens/screens.h"
#include "textlib/textlib.h"
#include "ui/scrn_cap.h"
#include "ui/user_int.h"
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

// What the configuration reader said, kept to be shown again below the
// title screen, which erases the whole-screen window.
std::string config_messages;

// The configuration reader's messages go to the whole-screen window.
void config_message_to_screen(const char *text)
{
    doswindow_puts(full_wnd, text);
    config_messages += text;
}

// The title, with the reader's messages (a configuration created or
// replaced) below it; the modem's notices follow.
void title_with_config_messages()
{
    show_title_screen();
    if (config_messages.empty())
        return;
    doswindow_puts(full_wnd, "\n");
    doswindow_puts(full_wnd, config_messages.c_str());
}

// Exit handler: the terminal is given back last, after the display is restored.
void close_terminal_at_exit()
{
    terminal_close();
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

// The start prompt: Enter starts, Esc ends, Alt-O configures; 1 to start.
int start_prompt()
{
    for (;;) {
        uint16_t key = prompt_for_key(START_PROMPT);
        if (key == KEY_ENTER)
            return 1;
        if (key == KEY_ESC)
            return 0;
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

void print_usage()
{
    std::fprintf(stderr, "VELMORIX v%s\n\n", vm_version);
    std::fputs("USAGE:  VELMORIX [/A] [/nn] [/F<configfilename>]\n\n"
               "Where [] surround optional parameters; <> surround parameter fields.\n\n"
               "        /A starts program without waiting for a key\n\n"
               "        /nn is either /43 (for EGA) or /50 (for VGA) and\n"
               "            will force to 43 or 50 line mode.  By default,\n"
               "            the current video mode will be used.\n\n"
               "        /F<configfilename> is used to specify an alternate\n"
               "                           configuration file name.\n\n",
               stderr);
}

command_line_result parse_command_line(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (arg[0] != '/') {
            print_usage();
            return {0};
        }
        if (!take_option(arg)) {
            std::fprintf(stderr, "Unknown option : /%s\n", arg + 1);
            print_usage();
            return {0};
        }
    }
    return {1};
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

uint16_t scrollback_budget(uint32_t free_bytes, uint16_t line_len)
{
    if (free_bytes < SCROLLBACK_RESERVE || line_len == 0)
        return 0;
    uint32_t lines = (free_bytes - SCROLLBACK_RESERVE) / (4u * line_len);
    return lines > 0xFFFF ? uint16_t(0xFFFF) : uint16_t(lines);
}

int open_startup_display()
{
    std::atexit(close_terminal_at_exit);
    std::string term_error;
    if (!terminal_open(video_lines, term_error)) {
        terminal_close();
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
    uint16_t wnd = input_wnd ? input_wnd : full_wnd;
    // With no terminal nobody can answer: the prompt takes Esc at once.
    if (!host.display_terminal)
        return KEY_ESC;
    uint8_t attr = get_doswindow_attr(wnd);
    set_doswindow_attr(wnd, cfg.session_colors[0][COLOR_HIGHLIGHT]);
    erase_doswindow(wnd);
    set_doswindow_xy(wnd, 1, wnd == input_wnd ? 1 : _get_page_bottomy(0));
    doswindow_centers(wnd, text ? text : DEFAULT_PROMPT);
    uint16_t key = get_key(nullptr);
    set_doswindow_attr(wnd, attr);
    erase_doswindow(wnd);
    return key;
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

    config_path = station_path(DEFAULT_CONFIG_NAME);
    mailbox_base_path = station_path(MAILBOX_FIRST_NAME);
    init_mailboxes(mailbox_base_path);

    if (!parse_command_line(argc, argv).ok)
        return EXIT_FATAL;

    std::string ini_error;
    if (!load_host_settings(station_path(HOST_SETTINGS_FILE), ini_error)) {
        std::fprintf(stderr, "%s\n", ini_error.c_str());
        return EXIT_FATAL;
    }

    if (mem_avail() < MIN_FREE_MEMORY) {
        std::fputs("Not enough free memory to run Velmorix.\n", stderr);
        return EXIT_FATAL;
    }

    if (!open_startup_display())
        return EXIT_FATAL;

    set_config_message_sink(config_message_to_screen);
    uint16_t created = 0;
    if (!read_config_file(config_path.c_str(), &created)) {
        prompt_for_key(nullptr);
        return EXIT_FATAL;
    }
    set_config_message_sink(nullptr);
    if (!start_immediately)
        title_with_config_messages();

    std::string modem_error;
    if (!host_open_modem(modem_error)) {
        // Messages name outside text (a channel, a device) of any length.
        doswindow_puts(full_wnd, "\n");
        doswindow_puts(full_wnd, modem_error.c_str());
        prompt_for_key(nullptr);
        return EXIT_FATAL;
    }
    std::atexit(close_modem_at_exit);
    std::string notice = host_modem_notice();
    if (!notice.empty()) {
        doswindow_puts(full_wnd, "\n");
        doswindow_puts(full_wnd, notice.c_str());
    }
    tx_key(0, 0);

    monitor_wnd = 0;
    uint16_t bottom = _get_page_bottomy(0);
    input_wnd = open_doswindow(0, nullptr, 1, bottom, max_line_len, bottom,
                               cfg.session_colors[0][COLOR_INPUT_LINE]);

    initialize_receive_queues();
    init_logging();

    if (!start_immediately && !start_prompt())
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
