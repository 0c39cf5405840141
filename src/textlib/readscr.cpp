// Reading cells and copying runs of cells between a page and a buffer.
#include "textlib/readscr.h"

#include <cstring>

#include "textlib/scrinit.h"

namespace {

// Character and attribute of the cell at a linear position.
uint16_t cell_word(uint16_t pos, uint8_t page)
{
    const uint8_t *cell = textlib_cell(pos, page);
    return uint16_t(cell[0] | (cell[1] << 8));
}

} // namespace

// Character at the cursor.
uint8_t _getc_page(uint8_t page) { return textlib_cell(cursorp[page], page)[0]; }

// Character and attribute at the cursor.
uint16_t _getca_page(uint8_t page) { return cell_word(cursorp[page], page); }

// Character at (x, y).
uint8_t _getcxy_page(uint16_t x, uint16_t y, uint8_t page)
{
    return textlib_cell(textlib_pos(x, y), page)[0];
}

// Character and attribute at (x, y).
uint16_t _getcaxy_page(uint16_t x, uint16_t y, uint8_t page)
{
    return cell_word(textlib_pos(x, y), page);
}

// Copies cells, characters or attributes from the page into buffer.
void readscr(uint8_t *buffer, uint8_t page, uint16_t x, uint16_t y, uint32_t count, int kind)
{
    const uint8_t *cell = textlib_cell(textlib_pos(x, y), page);
    if (kind == SCR_CELLS) {
        std::memcpy(buffer, cell, size_t(count) * 2);
        return;
    }
    if (kind == SCR_ATTRS)
        ++cell;
    for (uint32_t i = 0; i < count; ++i, cell += 2)
        buffer[i] = *cell;
}

// Copies cells, characters or attributes from buffer onto the page.
void putscr(const uint8_t *buffer, uint8_t page, uint16_t x, uint16_t y, uint32_t count, int kind)
{
    uint8_t *cell = textlib_cell(textlib_pos(x, y), page);
    if (kind == SCR_CELLS) {
        std::memcpy(cell, buffer, size_t(count) * 2);
        return;
    }
    if (kind == SCR_ATTRS)
        ++cell;
    for (uint32_t i = 0; i < count; ++i, cell += 2)
        *cell = buffer[i];
}
