// Information screens: the status screen (Alt-S), the help screen (Alt-H),
// the about screen (Alt-A) and the title screen drawn at start-up.
//
// Status, help and about are full-screen views over a screen save: a main
// window above a one-row footer that names the way out, closed again by any
// key while the poll pass keeps the radio side running. They read only
// shared state (the statistics counters, the start time, the scroll-back and
// log figures) and session 0's colours, which they look up each time they
// open, so a colour changed in the configuration shows the next time. The
// title screen draws once into the whole-screen window of start-up and
// returns at once.
#pragma once
#include <cstdint>
#include <ctime>

// Shows the status screen until the operator presses a key.
void status_screen();
// Shows the command-key help until the operator presses a key.
void help_screen();
// Shows the notes about the program until the operator presses a key.
void about_screen();
// Draws the title into full_wnd (start-up's whole-screen window).
void show_title_screen();

// The status screen in its steps, for callers that drive its loop
// themselves: open saves the screen and opens the windows, each pass
// redraws when the second or a frame count changed and then takes a
// waiting key (1 when it took one), close puts the screen back.
void open_status_screen();
int status_screen_pass();
void close_status_screen();

// Running time split as the status screen shows it; a negative time (the
// calendar clock set back before start-up) counts as 0.
struct uptime_parts {
    uint32_t days;
    int hours, minutes, seconds;
};
uptime_parts split_uptime(int32_t elapsed_seconds);

// The build date the title screen shows: month abbreviation, day, year.
extern const char *const vm_build_date;

// The footer every information screen shows.
constexpr const char *INFO_SCREEN_PROMPT = " Press [Esc] to exit. ";
