// Box outlines.
//
// Three character sets (single line, double line, plain ASCII), each in the
// order horizontal, vertical, top-left, top-right, bottom-left, bottom-right.
#pragma once
#include <cstdint>

constexpr int BOX_SETS = 3;
constexpr int BOX_SINGLE = 0;
constexpr int BOX_DOUBLE = 1;
constexpr int BOX_ASCII = 2;

extern const uint8_t box_chars[BOX_SETS][6];

// Draws the outline of lx..rx x ty..by in attr with character set (set mod 3);
// the cursor stays.
void box_page2(uint16_t lx, uint16_t ty, uint16_t rx, uint16_t by, uint8_t attr, int set,
               uint8_t page);
// Draws the outline with the single-line set.
void box_page(uint16_t lx, uint16_t ty, uint16_t rx, uint16_t by, uint8_t attr, uint8_t page);
