// Box outlines.
#include "textlib/box.h"

#include "textlib/putc.h"
#include "textlib/scrinit.h"

// Draws box outlines into a page's cells as two horizontal runs and two sides, with glyphs from
// one row of this table.
const uint8_t box_chars[BOX_SETS][6] = {
    {0xC4, 0xB3, 0xDA, 0xBF, 0xC0, 0xD9},
    {0xCD, 0xBA, 0xC9, 0xBB, 0xC8, 0xBC},
    {'-', '|', '+', '+', '+', '+'},
};

// Top and bottom rows in horizontals, both sides in verticals, then the corners.
void box_page2(uint16_t lx, uint16_t ty, uint16_t rx, uint16_t by, uint8_t attr, int set,
               uint8_t page)
{
    // Larger set numbers wrap round: 4 picks row 1, the double lines.
    const uint8_t *chars = box_chars[set % BOX_SETS];
    uint16_t saved = cursorp[page];
    // Both edges count, so columns 5 to 10 give 6 cells.
    uint32_t width = uint32_t(rx - lx + 1);
    cursorp[page] = textlib_pos(lx, ty);
    charept2_page(chars[0], attr, width, page);
    cursorp[page] = textlib_pos(lx, by);
    charept2_page(chars[0], attr, width, page);
    for (uint16_t y = ty; y <= by; ++y) {
        _putcaxy_page(chars[1], attr, lx, y, page);
        _putcaxy_page(chars[1], attr, rx, y, page);
    }
    // Corners go last, since the runs and sides have already put line glyphs in these four cells.
    _putcaxy_page(chars[2], attr, lx, ty, page);
    _putcaxy_page(chars[3], attr, rx, ty, page);
    _putcaxy_page(chars[4], attr, lx, by, page);
    _putcaxy_page(chars[5], attr, rx, by, page);
    // Undoes the cursor moves made here and by _putcaxy_page.
    cursorp[page] = saved;
}

// Draws the outline with the single-line set.
void box_page(uint16_t lx, uint16_t ty, uint16_t rx, uint16_t by, uint8_t attr, uint8_t page)
{
    box_page2(lx, ty, rx, by, attr, BOX_SINGLE, page);
}
