// Reading cells and copying runs of cells.
#include "textlib/readscr.h"

#include "screen_fixture.h"

// Copies runs of cells between video memory and buffers, as whole cells, characters alone or
// attributes alone. What is read is compared with the raw page bytes, and what is written is read
// back cell by cell. Single-cell reads are also checked to leave the cursor in place.
TEST_F(text_screen, WholePageOfCellsRoundTripsExactly)
{
    fill_pattern(3);
    std::vector<uint8_t> before = page_bytes(3);
    std::vector<uint8_t> buffer(size_t(80) * 25 * 2);
    readscr(buffer.data(), 3, 1, 1, 80 * 25, SCR_CELLS);
    EXPECT_EQ(buffer, before);
    // Erasing in between ensures that the final comparison passes only if putscr really restored
    // the cells.
    erase_page(1, 1, 80, 25, 3);
    putscr(buffer.data(), 3, 1, 1, 80 * 25, SCR_CELLS);
    EXPECT_EQ(page_bytes(3), before);
}

TEST_F(text_screen, CharacterAndAttributeRunsContinueIntoTheNextRow)
{
    _putcaxy_page('w', 0x11, 79, 1, 0);
    _putcaxy_page('x', 0x22, 80, 1, 0);
    _putcaxy_page('y', 0x33, 1, 2, 0);
    uint8_t chars[3], attrs[3];
    readscr(chars, 0, 79, 1, 3, SCR_CHARS);
    readscr(attrs, 0, 79, 1, 3, SCR_ATTRS);
    EXPECT_EQ(std::string(chars, chars + 3), "wxy");
    EXPECT_EQ(std::vector<int>(attrs, attrs + 3), (std::vector<int>{0x11, 0x22, 0x33}));

    const uint8_t new_attrs[3] = {0x44, 0x55, 0x66};
    // Attributes go to all three cells, then characters to the last two. Each write must keep the
    // other half of a cell, so column 79 still holds 'w' with its new 44h.
    putscr(new_attrs, 0, 79, 1, 3, SCR_ATTRS);
    const uint8_t new_chars[2] = {'P', 'Q'};
    putscr(new_chars, 0, 80, 1, 2, SCR_CHARS);
    EXPECT_EQ(_getcaxy_page(79, 1, 0), 0x4400 | 'w');
    EXPECT_EQ(_getcaxy_page(80, 1, 0), 0x5500 | 'P');
    EXPECT_EQ(_getcaxy_page(1, 2, 0), 0x6600 | 'Q');
}

TEST_F(text_screen, CursorReadsLeaveTheCursor)
{
    _putcaxy_page('k', 0x3C, 10, 4, 0);
    // Writing 'k' moved the cursor on to column 11, so it is put back on the cell to be read.
    cursorxy_page(10, 4, 0);
    EXPECT_EQ(_getc_page(0), 'k');
    EXPECT_EQ(_getca_page(0), 0x3C00 | 'k');
    EXPECT_EQ(_getcxy_page(11, 4, 0), ' ');
    EXPECT_EQ(get_posx_page(0), 10);
}
