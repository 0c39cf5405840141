// Direct console output: the few messages that the PC printed outside any
// window ("Out of windows.", "Illegal window size.", ...).
//
// While the terminal shows the pages such text would tear the screen, so it
// is kept as the last console message (tests read it) and goes to standard
// error only while no terminal is active.
#pragma once
#include <string>

void console_puts(const char *text);
// Everything written since the last clear.
const std::string &console_output();
void console_clear();
// The terminal says whether it owns the screen.
void console_set_terminal_active(bool active);
