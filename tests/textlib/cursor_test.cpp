// Page cursors and the visible cursor.
#include "textlib/cursor.h"

#include "screen_fixture.h"

// Compares three records of a cursor: the one-based position the library reports, the zero-based
// BIOS word for a page, and the linear position of the visible cursor. Tests move the cursor
// directly or by writing text, with the visible cursor on, hidden or belonging to another page.
TEST_F(text_screen, CursorMovesRecordTheBiosCursorAndMoveTheVisibleOne)
{
    cursorxy_page(11, 5, 0);
    // The BIOS word holds the row in its high byte and the column in its low byte, both from 0:
    // column 11, row 5 is 040Ah.
    EXPECT_EQ(bios_video.cursor[0], (4 << 8) | 10);
    EXPECT_EQ(bios_video.hw_cursor, 4 * 80 + 10);
    uint16_t x = 0, y = 0;
    get_cursor_pos_page(&x, &y, 0);
    EXPECT_EQ(x, 11);
    EXPECT_EQ(y, 5);
    // Another page's cursor is recorded but does not move the visible one.
    show_cursor_page(1);
    cursorxy_page(2, 2, 1);
    EXPECT_EQ(bios_video.cursor[1], (1 << 8) | 1);
    EXPECT_EQ(bios_video.hw_cursor, 4 * 80 + 10);
}

TEST_F(text_screen, SetcurLeavesTheLinearCursor)
{
    cursorxy_page(1, 1, 0);
    setcur_page(200, 0);
    EXPECT_EQ(bios_video.hw_cursor, 200);
    EXPECT_EQ(cursorp[0], 0);
}

TEST_F(text_screen, HiddenCursorIsParkedAndStaysParked)
{
    hide_cursor_page(0);
    EXPECT_EQ(bios_video.hw_cursor, VIDEO_CURSOR_HIDDEN);
    cursorxy_page(5, 5, 0);
    scroll_page("abc\n", 0);
    EXPECT_EQ(bios_video.hw_cursor, VIDEO_CURSOR_HIDDEN);
    show_cursor_page(0);
    // The text moved the page's cursor while hidden: "abc" and a newline from row 5 lead to column
    // 1 of row 6, cell 400.
    EXPECT_EQ(bios_video.hw_cursor, 5 * 80);
}

TEST_F(text_screen, ScrollPageLeavesTheVisibleCursorAfterTheText)
{
    cursorxy_page(1, 3, 0);
    scroll_page("abc", 0);
    EXPECT_EQ(bios_video.hw_cursor, 2 * 80 + 3);
}
