// Character output, repeated cells, filling and erasing.
//
// Characters go straight into the page's cells, control characters as
// glyphs. The single-character writes advance the cursor by one cell and keep
// it inside the page's text window; the run and rectangle writes leave the
// cursor where it was. Explicit attributes are translated when translation is on.
#pragma once
#include <cstdint>

// Writes ch in the effective page attribute at the cursor and advances it.
void _putc_page(uint8_t ch, uint8_t page);
// Writes ch in attr at the cursor and advances it.
void _putca_page(uint8_t ch, uint8_t attr, uint8_t page);
// Moves the cursor to (x, y), then writes as _putca_page.
void _putcaxy_page(uint8_t ch, uint8_t attr, uint16_t x, uint16_t y, uint8_t page);
// _putc_page for each character of a string, no control handling.
void _puts_page(const char *str, uint8_t page);
// Writes count copies of (ch, attr) from the cursor cell on, running into the
// following rows; the cursor stays.
void charept2_page(uint8_t ch, uint8_t attr, uint32_t count, uint8_t page);
// Fills the rectangle of width x height cells at (x, y); the cursor stays.
void fill_page(uint8_t ch, uint8_t attr, uint16_t x, uint16_t y, uint16_t width, uint16_t height,
               uint8_t page);
// Blanks the rectangle in the effective page attribute; the cursor stays.
void erase_page(uint16_t x, uint16_t y, uint16_t width, uint16_t height, uint8_t page);
