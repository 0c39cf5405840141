// Showing a page.
#include "textlib/disppage.h"

#include "screen_fixture.h"

// Switches between pages and checks both the page recorded as chosen and the page really shown.
// These differ when the requested number is too high. The visible cursor follows the shown page if
// that page's cursor is on.
TEST_F(text_screen, ShowingAPagePlacesItsCursorOnlyWhenOn)
{
    cursorxy_page(3, 2, 4);
    display_page(4);
    EXPECT_EQ(bios_video.active_page, 4);
    EXPECT_EQ(_curr_display_page, 4);
    EXPECT_EQ(get_display_page(), 4);
    EXPECT_EQ(bios_video.hw_cursor, VIDEO_CURSOR_HIDDEN);
    show_cursor_page(4);
    // Leaving page 4 and coming back makes display_page itself place the cursor: column 3, row 2
    // is cell 80 + 2 = 82.
    display_page(0);
    display_page(4);
    EXPECT_EQ(bios_video.hw_cursor, 82);
}

TEST_F(text_screen, PageAboveMaxPageIsRecordedButNotShown)
{
    display_page(2);
    display_page(9);
    EXPECT_EQ(get_display_page(), 9);
    EXPECT_EQ(get_unsaved_display_page(), 9);
    EXPECT_EQ(_curr_display_page, 2);
    EXPECT_EQ(bios_video.active_page, 2);
}

TEST_F(text_screen, EveryChoiceIsRecordedIncludingPageOne)
{
    display_page(1);
    display_page(0);
    EXPECT_EQ(get_display_page(), 0);
    EXPECT_EQ(bios_video.active_page, 0);
}
