// Terminal-style output inside a page's text window.
//
// Control characters act (BS, TAB, CR, LF, BEL), every other character is
// written in the effective page attribute, and the window scrolls when a line
// feed leaves its bottom row. Writing into the window's last column wraps at
// once. A one-row window never scrolls: a line feed leaves its text in place.
#pragma once
#include <cstddef>
#include <cstdint>

// Outputs one character with control handling and scrolling.
void scrollc_page(uint8_t ch, uint8_t page);
// Outputs a string with scrollc_page; an LF that ends the string is preceded
// by a CR, any other LF only moves down. The visible cursor follows at the end.
void scroll_page(const char *str, uint8_t page);
// As scroll_page for the first len characters of str (the last of them is
// the end of the string).
void scrolln_page(const char *str, size_t len, uint8_t page);
