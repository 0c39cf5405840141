// Keyboard input: the one queue of 16-bit key codes, and function-key macros.
//
// Every key the program reads comes out of `key_queue`. Typed keys enter it
// from the BIOS keyboard buffer (platform/keyboard), one per poll; macros and
// heard-list selections put whole sequences into it, which readers then see
// exactly as if they had been typed. An ordinary key is its character code
// (1 to 255, high byte 0); an extended key is its scan code in the high byte
// with a zero low byte; 0 means no key and ends every list of key codes.
//
// Macro text, as the operator writes it: ^^ is ^, ^c is the control key
// (upper-case of c) - 40h (at most 20h), ~~ is ~, ~ and a letter is that
// letter's Alt key, anything else is itself; the text ends at NUL or LF.
// Back to text, an extended key without an Alt letter (F1, the cursor keys,
// ...) is written as "~?": it keeps the two-characters-per-key bound of the
// text, shows the operator that the macro holds a key that has no text form,
// and is refused as a syntax error if it is converted back.
//
// The key words themselves are the platform's (platform/pc_keys.h): the
// terminal makes them, this queue carries them.
#pragma once
#include <cstdint>

#include "platform/pc_keys.h"

// The ring holds one key less than its size: equal indices mean empty.
constexpr int KEY_QUEUE_SIZE = 256;
// At most this many keys of a list are written back as text.
constexpr int MACRO_TEXT_KEYS = 76;

struct key_ring {
    uint16_t codes[KEY_QUEUE_SIZE];
    uint16_t read_index;
    uint16_t write_index;
};

extern key_ring key_queue;

// Moves at most one key from the BIOS keyboard buffer into the queue.
void poll_bios_keyboard();
// Appends a key to the queue; 0 is ignored and a full queue drops the key.
void put_key(uint16_t code);
// The oldest key of the queue, or 0 when none is waiting; never waits.
uint16_t accept_key();
// Non-zero when the queue holds a key; removes nothing.
int key_pressed();
// Appends every code of a zero-terminated list.
void add_keystrokes(const uint16_t *list);
// Waits for a key; `idle` (or nullptr) runs between attempts.
uint16_t get_key(void (*idle)());
// Waits for one of the keys of a zero-terminated list (nullptr: any key).
uint16_t get_specific_keys(void (*idle)(), const uint16_t *list);

// Macro text to key codes, zero-terminated; `codes` has room for one code per
// character plus the 0. Returns 1, or 0 at a syntax error, where the output
// holds the codes before the faulty element.
int convert_string_to_keys(uint16_t *codes, const char *text);
// Key codes back to macro text; `text` has room for 2 x 76 characters plus the
// NUL. Returns `text`.
char *convert_keys_to_string(const uint16_t *codes, char *text);
