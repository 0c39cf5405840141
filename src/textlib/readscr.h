// Reading cells and copying runs of cells between a page and a buffer.
//
// Runs start at (x, y) and continue into the following rows. The buffer holds
// characters only (kind 0, one byte a cell), attributes only (kind 1) or whole
// cells (kind 2, character then attribute). Nothing is translated, so a whole
// page read with kind 2 and written back restores it exactly.
#pragma once
#include <cstdint>

constexpr int SCR_CHARS = 0;
constexpr int SCR_ATTRS = 1;
constexpr int SCR_CELLS = 2;

// Character at the cursor.
uint8_t _getc_page(uint8_t page);
// Character (low byte) and attribute (high byte) at the cursor.
uint16_t _getca_page(uint8_t page);
// Character at (x, y).
uint8_t _getcxy_page(uint16_t x, uint16_t y, uint8_t page);
// Character and attribute at (x, y).
uint16_t _getcaxy_page(uint16_t x, uint16_t y, uint8_t page);

// Copies count cells of the page, from (x, y) on, into buffer.
void readscr(uint8_t *buffer, uint8_t page, uint16_t x, uint16_t y, uint32_t count, int kind);
// Copies count cells from buffer onto the page, from (x, y) on.
void putscr(const uint8_t *buffer, uint8_t page, uint16_t x, uint16_t y, uint32_t count, int kind);
