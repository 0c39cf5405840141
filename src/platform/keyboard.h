// The BIOS keyboard service: a buffer of PC key words filled by the terminal.
//
// A key word is the scan code in the high byte and the character in the low
// byte, as interrupt 16h returns it. The terminal (platform/terminal)
// translates the keys it reads into such words; tests push words directly.
// With no terminal (display = none) no key ever arrives.
#pragma once
#include <cstdint>

// Function 01h: non-zero when a key is waiting (reads the terminal first).
int bios_key_waiting();
// Function 00h: the oldest key word; 0 when none is waiting (never blocks).
uint16_t bios_read_key();

// Puts a key word into the BIOS buffer (the terminal and tests).
void bios_push_key(uint16_t word);

// Where bios_key_waiting looks for new keys; the terminal installs itself.
void set_keyboard_source(void (*poll)());
