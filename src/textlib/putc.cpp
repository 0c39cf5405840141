// Character output, repeated cells, filling and erasing.
#include "textlib/putc.h"

#include "textlib/adapter.h"
#include "textlib/cursor.h"
#include "textlib/scrinit.h"

namespace {

// Stores one cell at the cursor and moves the cursor one cell on; past the
// window's right edge it goes to the left edge of the next row, past the
// bottom row back to the top.
void put_cell_and_advance(uint8_t ch, uint8_t attr, uint8_t page)
{
    uint8_t *cell = textlib_cell(cursorp[page], page);
    cell[0] = ch;
    cell[1] = attr;
    uint16_t x = get_posx_page(page);
    if (x < _textlib_rightx[page]) {
        ++cursorp[page];
        return;
    }
    uint16_t y = uint16_t(get_posy_page(page) + 1);
    if (y > _textlib_bottomy[page])
        y = _textlib_topy[page];
    cursorp[page] = textlib_pos(_textlib_leftx[page], y);
}

} // namespace

// Writes ch in the effective page attribute at the cursor and advances it.
void _putc_page(uint8_t ch, uint8_t page) { put_cell_and_advance(ch, _textlib_page_attr[page], page); }

// Writes ch in attr (translated when translation is on) and advances the cursor.
void _putca_page(uint8_t ch, uint8_t attr, uint8_t page)
{
    put_cell_and_advance(ch, textlib_apply_attr(attr), page);
}

// Moves the cursor to (x, y), then writes as _putca_page.
void _putcaxy_page(uint8_t ch, uint8_t attr, uint16_t x, uint16_t y, uint8_t page)
{
    cursorp[page] = textlib_pos(x, y);
    _putca_page(ch, attr, page);
}

// Writes every character of the string as it is.
void _puts_page(const char *str, uint8_t page)
{
    for (; *str; ++str)
        _putc_page(uint8_t(*str), page);
}

// Writes count copies of (ch, attr) from the cursor cell on.
void charept2_page(uint8_t ch, uint8_t attr, uint32_t count, uint8_t page)
{
    uint8_t cell_attr = textlib_apply_attr(attr);
    uint8_t *cell = textlib_cell(cursorp[page], page);
    for (uint32_t i = 0; i < count; ++i, cell += 2) {
        cell[0] = ch;
        cell[1] = cell_attr;
    }
}

// Fills the rectangle row by row; the cursor is put back afterwards.
void fill_page(uint8_t ch, uint8_t attr, uint16_t x, uint16_t y, uint16_t width, uint16_t height,
               uint8_t page)
{
    uint16_t saved = cursorp[page];
    for (uint16_t row = 0; row < height; ++row) {
        cursorp[page] = textlib_pos(x, uint16_t(y + row));
        charept2_page(ch, attr, width, page);
    }
    cursorp[page] = saved;
}

// Blanks the rectangle in the effective page attribute.
void erase_page(uint16_t x, uint16_t y, uint16_t width, uint16_t height, uint8_t page)
{
    fill_page(' ', _textlib_page_attr[page], x, y, width, height, page);
}
