// The host terminal: shows the displayed video page through ncurses and turns
// the terminal's keys into PC key words.
//
// The terminal owns the screen while it is open: it lays out video memory for
// the terminal's geometry (video_host_setup), redraws the displayed page from
// the cells whenever they changed, places the hardware cursor, feeds the BIOS
// keyboard buffer, answers the 43/50-row request and rings the bell when the
// speaker starts. Nothing else in the program touches ncurses. With
// `display = none` the pages exist but nothing is shown and no key arrives.
//
// Keys: characters and control characters as themselves (Ctrl-C is 03h, never
// a signal; Enter in every form 0Dh; Backspace in every form 08h; Esc 1Bh),
// F1-F10, cursor keys, PgUp, PgDn, Home, End, Ins, Del as PC scan codes in the
// high byte, Esc followed at once by a letter (or, where the locale is plain
// ASCII, a character with the meta bit) as the Alt key of that letter. In a
// UTF-8 locale a typed character above 7Fh becomes its code page 437 code.
// Anything else is dropped.
//
// Signal handlers must be installed before terminal_open, so that ncurses
// leaves SIGTERM and SIGINT to them.
#pragma once
#include <cstdint>
#include <string>

// Takes over the terminal (display = terminal) and lays out video memory:
// mode 3 with colours, 7 without; columns = terminal columns (at most 132),
// rows = terminal rows, after asking for `requested_rows` when non-zero.
// Returns 0 with `error` set when there is no usable terminal or it is smaller
// than 80 x 24; the terminal is then already given back.
int terminal_open(uint16_t requested_rows, std::string &error);
// Gives the terminal back exactly as found; safe to call at any time, twice,
// after a failed open and from an exit handler.
void terminal_close();
// Redraws what changed on the displayed page, at most every ~20 ms unless
// `force`; places or hides the cursor.
void terminal_refresh(bool force);
// The size the pages should take after the terminal changed its size: its
// columns (80 to 132) and rows (from 24), as at the start; what lies
// outside a smaller terminal is not shown. True once after each change
// that differs from the pages' size, which the caller then lays out again.
bool terminal_take_new_size(uint16_t *columns, uint16_t *rows);
// Refreshes, then waits up to `ms` milliseconds for a key (sleeps when no
// terminal is open).
void terminal_wait_for_input(int ms);
// Hands the terminal to a child program (the DOS shell) and takes it back,
// redrawing everything.
void terminal_suspend();
void terminal_resume();

// Rendering tables, pure functions.
// The Unicode glyph of a code page 437 code (00h is drawn as a blank).
char32_t cp437_to_unicode(uint8_t code);
// The nearest ASCII character of a code page 437 code, for non-UTF-8 locales.
char cp437_to_ascii(uint8_t code);
// The code page 437 code of a typed Unicode character (ASCII as itself), or 0.
uint8_t unicode_to_cp437(char32_t ch);
// ANSI colour number of a PC colour (0-15; intensity 8 is kept).
int pc_color_to_ansi(int pc_color);

// What a monochrome screen shows for an attribute.
constexpr unsigned MONO_HIDDEN = 0x01;     // the character is not shown
constexpr unsigned MONO_BOLD = 0x02;
constexpr unsigned MONO_REVERSE = 0x04;
constexpr unsigned MONO_UNDERLINE = 0x08;
constexpr unsigned MONO_BLINK = 0x10;
// Monochrome meaning of an attribute: dark backgrounds are black, light
// ones (green, cyan, brown, grey) reverse video, text in its own background
// colour is hidden, 01h underlines, intensity is bold, bit 7 blinks.
unsigned mono_style(uint8_t attr);
