// The configuration editor's entry boxes: a number entry with a range check
// that reads decimal, octal (leading 0) and hexadecimal (leading 0x) input,
// a one-line text entry, and the error box. Each is an overlay window on top
// of the editor that waits for the operator while the radio side keeps being
// serviced, and closes again. The editor's screens (cfg_edit, cfg_ports,
// cfg_display, cfg_text) enter every value through them.
#pragma once
#include <cstddef>
#include <cstdint>

// Prompt forms of the number entry.
constexpr int RADIX_DECIMAL = 10;
constexpr int RADIX_HEX = 16;

// Longest text the text entry edits.
constexpr uint16_t CFG_EDIT_TEXT_MAX = 74;

// Number entry: 1 when a number within min..max was entered (stored in
// `value`), 0 after Esc (`value` unchanged).
int edit_number(const char *title, uint16_t &value, uint16_t min, uint16_t max, int radix);

// Text entry on a field of `size` bytes (at least 75): the text up to its
// first line feed is edited, at most 74 characters. 1 after Enter (the field
// then holds the new text, the rest of it zeros), 0 after Esc (unchanged).
int edit_text_line(const char *title, char *field, size_t size);

// The error box with the message and "Press [Enter]"; any key closes it.
void show_config_error(const char *message);

// Waits for one of the keys of a zero-terminated list (nullptr: any key),
// servicing the radio side meanwhile; other keys are dropped.
uint16_t config_wait_key(const uint16_t *accepted);

// Erases the input line and writes the text centred in it.
void config_prompt(const char *text);
// Erases the input line.
void config_prompt_clear();
// A menu's choice: the prompt on the input line, one key (letters in upper
// case), the line erased again.
uint16_t config_menu_choice(const char *prompt);

// The video page the editor draws on.
uint8_t config_page();
