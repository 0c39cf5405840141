// Deleting and inserting lines inside a page's text window.
#include "textlib/scroll.h"

#include <cstring>

#include "textlib/adapter.h"
#include "textlib/scrinit.h"

namespace {

// Bytes of one window row.
size_t window_row_bytes(uint8_t page)
{
    return size_t(_textlib_rightx[page] - _textlib_leftx[page] + 1) * 2;
}

// First cell of the window's part of a row.
uint8_t *window_row(uint16_t row, uint8_t page)
{
    return textlib_cell(textlib_pos(_textlib_leftx[page], row), page);
}

// Blanks the window's part of a row in attr.
void blank_window_row(uint16_t row, uint8_t attr, uint8_t page)
{
    uint8_t *cell = window_row(row, page);
    uint8_t *end = cell + window_row_bytes(page);
    for (; cell < end; cell += 2) {
        cell[0] = ' ';
        cell[1] = attr;
    }
}

} // namespace

// Moves the rows below `row` up by one; the freed bottom row keeps the
// attribute of the window's bottom-right cell, so scrolled-in space matches
// what was last written there.
void deline_page(uint16_t row, uint8_t page)
{
    uint16_t bottom = _textlib_bottomy[page];
    if (row < _textlib_topy[page] || row >= bottom)
        return;
    uint8_t fill_attr = textlib_cell(textlib_pos(_textlib_rightx[page], bottom), page)[1];
    size_t bytes = window_row_bytes(page);
    for (uint16_t r = row; r < bottom; ++r)
        std::memmove(window_row(r, page), window_row(uint16_t(r + 1), page), bytes);
    blank_window_row(bottom, fill_attr, page);
}

// Moves the rows from `row` down by one and blanks `row` in the page attribute.
void insline_page(uint16_t row, uint8_t page)
{
    uint16_t top = _textlib_topy[page];
    uint16_t bottom = _textlib_bottomy[page];
    if (row < top || row > bottom || bottom <= top)
        return;
    size_t bytes = window_row_bytes(page);
    for (uint16_t r = bottom; r > row; --r)
        std::memmove(window_row(r, page), window_row(uint16_t(r - 1), page), bytes);
    blank_window_row(row, _textlib_page_attr[page], page);
}
