// Session user interface: the display as the sessions see it.
//
// Owns the start-up preparation and the exit restoration of the display
// (initialize_display, clean_up_display), the line length every output line
// is cut at (max_line_len), the one way text reaches a session window
// (wputtext and its friends: logging, tabs, cutting into screen lines,
// handing each line to the scroll-back store), the status line's own fields,
// the connect and disconnect notices with their tones and the connection
// log, and the short notices on the input line. The windows themselves are
// opened by start-up (core/velmorix); the scroll-back store is ui/scrollbk.
#pragma once
#include <cstdint>

#include "ui/scrollbk.h"

// Screen width taken at initialisation (page 0's right edge), at most 132.
extern uint16_t max_line_len;
// Attribute of the cell under page 0's cursor at start-up.
extern uint8_t saved_dos_attr;
// The video mode in force at start-up when the program changed it, else 0.
extern uint8_t saved_video_mode;

// Prepares the display; lines_option is 43 or 50 when asked for, else 0.
void initialize_display(uint8_t lines_option);
// Closes the layout's windows and leaves page 0 blank for the shell.
void clean_up_display();
// Lays out the pages afresh at a new size (every page blank) and takes its
// width as max_line_len; the windows on them are the caller's to open again.
void resize_display(uint16_t columns, uint16_t rows);

// The window that shows the TX/RX indicator while the status lines are
// hidden (screen save, full-screen views), else 0.
extern uint16_t tmp_txrx_wnd;

// Logs and shows `length` bytes of session text in a colour slot (NULs allowed).
void wputtext(int session, int color_slot, const char *text, uint16_t length);
// Removes the BEL characters of `text` in place (sounding one tone for
// them) and shows the rest.
void wputs(int session, int color_slot, char *text);
// Formats (the text must stay shorter than 512 characters) and shows it.
void wprintf(int session, int color_slot, const char *format, ...) __attribute__((format(printf, 3, 4)));
// Makes the next output to the session start at the beginning of a line.
void insure_at_col1(int session);
// Draws the status line's fixed fields.
void paint_status_line(int session);
// Draws the status line's link field for a link state.
void show_link_field(int session, uint16_t state);
// Updates the TX/RX indicator of every session.
void show_tx_rx_state(int session, int on, int receiving);
// Called by the link layer on every change of a link's state.
void notify_new_link_status(int session, uint16_t old_state, uint16_t new_state);
// Shows a one-line notice on the input line for up to three seconds.
void notify_user(const char *message);

// Longest line a session window holds, whatever the screen width.
constexpr uint16_t MAX_SCREEN_LINE = 132;
// Closes the connection log; the next notice opens it again (in the
// station directory of that moment).
void close_connection_log();
// Name of the connection log in the station directory.
constexpr const char *CONNECTION_LOG_NAME = "VMCONLOG.TXT";

// Per session, the line being assembled: the last record of its scroll-back
// list, with room for MAX_SCREEN_LINE characters and the NUL.
extern line_record *curr_line[4];

// Shows whether a session's scroll-back view has older or newer lines.
void show_scrollback_mark(int session);
// Waits until a key (consumed) or `seconds` have passed, polling the radio side.
void wait_key_or_timeout(int seconds);
