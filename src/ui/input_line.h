// The operator's line editor and the screen save around full-screen views.
//
// get_user_input is how the program asks the operator for a line (a connect
// path, a file name, a beacon text, a yes/no answer, a configuration value):
// a one-row editor inside a window, after a prompt, with a length limit and
// template editing in the manner of the DOS command line. The buffer's old
// content is the template; F1 and Right copy one character of it, F3 the
// rest, Del skips one, F5 makes the line typed so far the new template, Ins
// toggles whether typed characters step over template characters. All
// editing happens at the end of the line. While it waits for keys it keeps
// the radio side running through the poll pass.
//
// save_screen and restore_screen bracket every full-screen view: the shown
// page is put aside (one level only), the status lines are hidden so that
// their writers draw nothing and the TX/RX indicator goes to tmp_txrx_wnd,
// and every session window is frozen in scroll-back view, so text that
// arrives meanwhile is stored and shown only when the page comes back.
#pragma once
#include <cstdint>

// Edits a line in `window` after `prompt`; 1 after Enter, 0 after Esc.
//
// On entry `buffer` holds the template (empty for none); on return it holds
// the new line after Enter, or the template again after Esc. The buffer must
// have room for `len` characters and the NUL. `len` 0 means as many as fit on
// the row after the prompt; the limit must not come out as 0. The template
// holds at most 132 characters: a longer buffer is cut there, so Esc then
// gives back its first 132 characters. Control codes typed are part of the
// line; they are echoed through the screen library's control handling, so a
// TAB, LF or BEL moves (or does not move) the echo as the library does.
int get_user_input(uint16_t window, const char *prompt, char *buffer, uint16_t len);

// Puts the shown page aside, hides the status lines and freezes the session
// windows. Saves do not nest.
void save_screen();
// Puts the page and the status lines back and brings the windows that the
// save froze up to date.
void restore_screen();
