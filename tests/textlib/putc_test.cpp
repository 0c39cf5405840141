// Character output, repeated cells, filling and erasing.
#include "textlib/putc.h"

#include "screen_fixture.h"

// Writes single characters, strings, repeated runs and rectangles, then checks the cells, their
// attributes and where the cursor ends. Character output advances the cursor within the page's
// text window, whereas repeating, filling and erasing leave it alone. The cells next to a written
// area are checked as well, to catch a count that is one too large.
TEST(Putc, CursorAdvancesAndStaysInsideTheWindow)
{
    struct advance_case {
        const char *name;
        uint16_t lx, ty, rx, by;
        uint16_t x, y;          // cursor before one _putc_page
        uint16_t end_x, end_y;  // cursor after
    };
    // Past the right edge the cursor goes to the window's left column on the next row. From the
    // bottom-right cell it returns to the top-left cell of the window.
    const advance_case cases[] = {
        {"inside a row", 1, 1, 80, 25, 5, 3, 6, 3},
        {"last column of the screen", 1, 1, 80, 25, 80, 3, 1, 4},
        {"right edge of a window", 11, 2, 20, 4, 20, 2, 11, 3},
        {"bottom-right cell of a window", 11, 2, 20, 4, 20, 4, 11, 2},
        {"bottom-right cell of the screen", 1, 1, 80, 25, 80, 25, 1, 1},
    };
    for (const advance_case &c : cases) {
        SCOPED_TRACE(c.name);
        setup_screen();
        set_window(c.lx, c.ty, c.rx, c.by);
        cursorxy_page(c.x, c.y, 0);
        _putc_page('\n', 0);
        EXPECT_EQ(_getcxy_page(c.x, c.y, 0), '\n');  // control characters are glyphs
        EXPECT_EQ(get_posx_page(0), c.end_x);
        EXPECT_EQ(get_posy_page(0), c.end_y);
    }
}

TEST_F(text_screen, PutsWritesRawCharactersInThePageAttribute)
{
    _set_page_attr(0, 0x4E);
    // Two cells remain on row 1, so "ab" fills columns 79 and 80, and the tab goes into row 2 as
    // an ordinary character.
    cursorxy_page(79, 1, 0);
    _puts_page("ab\tc", 0);
    EXPECT_EQ(row_text(1, 79, 80), "ab");
    EXPECT_EQ(row_text(2, 1, 2), "\tc");
    EXPECT_EQ(row_attrs(2, 1, 3), (std::vector<int>{0x4E, 0x4E, 0x07}));
}

TEST_F(text_screen, PutcaxyMovesFirstAndUsesItsAttribute)
{
    _putcaxy_page('q', 0x5A, 30, 7, 0);
    EXPECT_EQ(row_text(7, 30, 30), "q");
    EXPECT_EQ(attr_at(30, 7), 0x5A);
    EXPECT_EQ(get_posx_page(0), 31);
}

TEST_F(text_screen, RepeatRunsIntoTheNextRowAndKeepsTheCursor)
{
    cursorxy_page(78, 2, 0);
    // Three of the five cells fit in columns 78 to 80 and two go on to row 3. The third cell there
    // must keep 07h.
    charept2_page('-', 0x1F, 5, 0);
    EXPECT_EQ(row_text(2, 77, 80), " ---");
    EXPECT_EQ(row_text(3, 1, 3), "--");
    EXPECT_EQ(attr_at(2, 3), 0x1F);
    EXPECT_EQ(attr_at(3, 3), 0x07);
    EXPECT_EQ(get_posx_page(0), 78);
    EXPECT_EQ(get_posy_page(0), 2);
}

TEST_F(text_screen, FillAndEraseCoverExactlyTheRectangle)
{
    cursorxy_page(5, 5, 0);
    // The last numbers before the page are left, top, width and height: columns 3 to 6, rows 2 to
    // 4.
    fill_page('#', 0x2E, 3, 2, 4, 3, 0);
    for (uint16_t y = 2; y <= 4; ++y) {
        EXPECT_EQ(row_text(y), "  ####") << "row " << y;
        EXPECT_EQ(row_attrs(y, 2, 7), (std::vector<int>{7, 0x2E, 0x2E, 0x2E, 0x2E, 7}));
    }
    EXPECT_EQ(row_text(5), "");
    _set_page_attr(0, 0x1F);
    // Two cells of row 3, columns 4 and 5, become blanks in the page attribute 1Fh, not in the 2Eh
    // used for the fill.
    erase_page(4, 3, 2, 1, 0);
    EXPECT_EQ(row_text(3), "  #  #");
    EXPECT_EQ(attr_at(4, 3), 0x1F);
    EXPECT_EQ(get_posx_page(0), 5);
    EXPECT_EQ(get_posy_page(0), 5);
}
