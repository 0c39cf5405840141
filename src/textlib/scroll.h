// Deleting and inserting lines inside a page's text window.
//
// Only the window's columns move; rows are moved with block copies (forward
// for a delete, backward for an insert) so that overlapping rows are safe.
#pragma once
#include <cstdint>

// Deletes window row `row` (topy <= row < bottomy): the rows below move up and
// the bottom row is blanked in the attribute of its last cell.
void deline_page(uint16_t row, uint8_t page);
// Inserts a blank row at `row` (topy <= row <= bottomy, more than one row):
// the rows from there move down, the bottom row is lost, the new row takes the
// effective page attribute.
void insline_page(uint16_t row, uint8_t page);
