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
// Note: platform/terminal includes this header before <curses.h>, whose macros
// reuse some of these names (KEY_UP, KEY_ENTER, ...).
#pragma once
#include <cstdint>

// Ordinary keys the program reacts to.
constexpr uint16_t KEY_BS = 0x08;
constexpr uint16_t KEY_TAB = 0x09;
constexpr uint16_t KEY_ENTER = 0x0D;
constexpr uint16_t KEY_ESC = 0x1B;

// Extended keys: PC scan code in the high byte.
constexpr uint16_t KEY_F1 = 0x3B00;
constexpr uint16_t KEY_F2 = 0x3C00;
constexpr uint16_t KEY_F3 = 0x3D00;
constexpr uint16_t KEY_F4 = 0x3E00;
constexpr uint16_t KEY_F5 = 0x3F00;
constexpr uint16_t KEY_F6 = 0x4000;
constexpr uint16_t KEY_F7 = 0x4100;
constexpr uint16_t KEY_F8 = 0x4200;
constexpr uint16_t KEY_F9 = 0x4300;
constexpr uint16_t KEY_F10 = 0x4400;
constexpr uint16_t KEY_HOME = 0x4700;
constexpr uint16_t KEY_UP = 0x4800;
constexpr uint16_t KEY_PGUP = 0x4900;
constexpr uint16_t KEY_LEFT = 0x4B00;
constexpr uint16_t KEY_RIGHT = 0x4D00;
constexpr uint16_t KEY_END = 0x4F00;
constexpr uint16_t KEY_DOWN = 0x5000;
constexpr uint16_t KEY_PGDN = 0x5100;
constexpr uint16_t KEY_INS = 0x5200;
constexpr uint16_t KEY_DEL = 0x5300;

// Alt with a letter.
constexpr uint16_t KEY_ALT_A = 0x1E00;
constexpr uint16_t KEY_ALT_B = 0x3000;
constexpr uint16_t KEY_ALT_C = 0x2E00;
constexpr uint16_t KEY_ALT_D = 0x2000;
constexpr uint16_t KEY_ALT_E = 0x1200;
constexpr uint16_t KEY_ALT_F = 0x2100;
constexpr uint16_t KEY_ALT_G = 0x2200;
constexpr uint16_t KEY_ALT_H = 0x2300;
constexpr uint16_t KEY_ALT_I = 0x1700;
constexpr uint16_t KEY_ALT_J = 0x2400;
constexpr uint16_t KEY_ALT_K = 0x2500;
constexpr uint16_t KEY_ALT_L = 0x2600;
constexpr uint16_t KEY_ALT_M = 0x3200;
constexpr uint16_t KEY_ALT_N = 0x3100;
constexpr uint16_t KEY_ALT_O = 0x1800;
constexpr uint16_t KEY_ALT_P = 0x1900;
constexpr uint16_t KEY_ALT_Q = 0x1000;
constexpr uint16_t KEY_ALT_R = 0x1300;
constexpr uint16_t KEY_ALT_S = 0x1F00;
constexpr uint16_t KEY_ALT_T = 0x1400;
constexpr uint16_t KEY_ALT_U = 0x1600;
constexpr uint16_t KEY_ALT_V = 0x2F00;
constexpr uint16_t KEY_ALT_W = 0x1100;
constexpr uint16_t KEY_ALT_X = 0x2D00;
constexpr uint16_t KEY_ALT_Y = 0x1500;
constexpr uint16_t KEY_ALT_Z = 0x2C00;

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

// Key codes of Alt-A to Alt-Z, in letter order.
extern const uint16_t alt_key_codes[26];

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
