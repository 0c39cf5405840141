// Start-up, command line and shutdown: the program's entry point and the
// globals that start-up sets for everyone else (the configuration file
// name, the start time that tells the poll the program is running, the
// windows of the screen layout), plus the small helpers other modules call:
// mem_avail, out_of_memory_error and prompt_for_key.
#pragma once
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

constexpr int N_SESSION_WINDOWS = 4;

// The program's own path as it was started.
extern std::string this_program_runstring;
// The configuration file, from the station directory or /F.
extern std::string config_path;
// Path of the first mailbox file (VM_MAIL.000 in the station directory).
extern std::string mailbox_base_path;
// Calendar time at which the session windows were opened; 0 until then.
extern std::time_t program_start_time;
// /A was given: no title screen and no start prompt.
extern int start_immediately;
// 43 or 50 from the command line, else 0.
extern uint8_t video_lines;
// Scroll-back budget in lines per session.
extern uint16_t max_scrollback_lines;

// Windows of the screen layout (0 = none).
extern uint16_t full_wnd;
extern uint16_t input_wnd;
extern uint16_t monitor_wnd;
extern uint16_t output_wnd[N_SESSION_WINDOWS];
extern uint16_t status_wnd[N_SESSION_WINDOWS];
extern uint16_t output_wnd_lines;

// The session the keyboard feeds; -1 until the main loop gives it one.
extern int input_session;

// The program: exit status 0 after a normal end, 255 after a fatal stop.
int velmorix_main(int argc, char **argv);

// Writes the usage text (to standard error unless asked for).
void print_usage(std::FILE *to = stderr);

// Bytes the program could still allocate.
uint32_t mem_avail();

// Start-up of the display: takes over the terminal, prepares the pages
// (initialize_display), registers the exit handlers (and the clean-up of a
// failed invariant) that give the terminal back clean, and opens the
// whole-screen window. 0 (message on standard
// error) when the terminal cannot be used.
// quiet: a terminal that cannot be opened is not reported on stderr.
int open_startup_display(bool quiet = false);

// The screen layout: one output window and one status line per session
// (output_wnd_lines rows each), the rows left over filled, the input line
// last. Paints every status line.
void lay_out_session_windows();
// The terminal has a new size in the running program: every window of the
// layout opens again at it, each session window shows its newest lines and
// each status line its fields (the keyboard's mark and the input line are
// the main loop's).
void lay_out_screen_again(uint16_t columns, uint16_t rows);

// Scroll-back lines per session for this much free memory: what is left
// after a 64 KiB reserve, four sessions of lines of `line_len` characters,
// capped at the 16-bit count.
uint16_t scrollback_budget(uint32_t free_bytes, uint16_t line_len);

// One-line prompt in the input window (the whole-screen window before the
// input window exists): the text centred in the highlight colour, then one
// key, without polling the radio side. nullptr gives " Press [Esc] to exit. ".
uint16_t prompt_for_key(const char *text);

// Fatal stop for a failed allocation; does not return.
[[noreturn]] void out_of_memory_error();

// Exit status of every fatal stop (-1 to the system).
constexpr int EXIT_FATAL = 255;

// Result of reading the command line.
struct command_line_result {
    int ok;              // 1: go on; 0: stop with EXIT_FATAL
    int answered;        // 1: the usage or the version was asked for and printed: stop with 0
};

// Reads the arguments into start_immediately, video_lines and config_path;
// writes the usage errors to standard error. /?, -h and --help print the
// usage, --version the version, on standard output.
command_line_result parse_command_line(int argc, char **argv);
