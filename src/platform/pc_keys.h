// PC key words: the 16-bit codes the BIOS keyboard buffer holds, as the
// terminal turns keys into them and the rest of the program reads them.
//
// An ordinary key is its character code (1 to 255, high byte 0); an
// extended key is its scan code in the high byte with a zero low byte; 0
// means no key.
//
// Note: platform/terminal includes this header before <curses.h>, whose
// macros reuse some of these names (KEY_UP, KEY_ENTER, ...).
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

// Key codes of Alt-A to Alt-Z, in letter order.
inline constexpr uint16_t alt_key_codes[26] = {
    KEY_ALT_A, KEY_ALT_B, KEY_ALT_C, KEY_ALT_D, KEY_ALT_E, KEY_ALT_F, KEY_ALT_G,
    KEY_ALT_H, KEY_ALT_I, KEY_ALT_J, KEY_ALT_K, KEY_ALT_L, KEY_ALT_M, KEY_ALT_N,
    KEY_ALT_O, KEY_ALT_P, KEY_ALT_Q, KEY_ALT_R, KEY_ALT_S, KEY_ALT_T, KEY_ALT_U,
    KEY_ALT_V, KEY_ALT_W, KEY_ALT_X, KEY_ALT_Y, KEY_ALT_Z,
};
