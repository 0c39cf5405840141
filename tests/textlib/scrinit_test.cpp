// Initialisation from the BIOS video state.
#include "textlib/scrinit.h"

#include "screen_fixture.h"

// Sets up a BIOS video state, calls scrinit and checks what the library derived from it: adapter
// kind, screen size, page windows, cursors and attributes. Tests alter BIOS fields or cells after
// the host setup and before scrinit, because that is when they are read. A repeated call is
// covered too, as it keeps some page settings and resets others.
TEST(Scrinit, AdapterKindAndTranslationFollowTheMode)
{
    video_host_setup(VIDEO_MODE_COLOR, 80, 25);
    EXPECT_EQ(scrinit(2), 1);
    EXPECT_EQ(max_video_page(), 7);
    EXPECT_EQ(_use_color_mapping, 0);

    video_host_setup(VIDEO_MODE_MONO, 80, 25);
    EXPECT_EQ(scrinit(2), 0);
    EXPECT_EQ(_use_color_mapping, 1);
    EXPECT_EQ(_use_bw_inversion, 1);
    EXPECT_EQ(xlat_attribute(0x2F), 0x70);
    EXPECT_EQ(xlat_attribute(0x77), 0x00);
}

TEST(Scrinit, GeometryAndWindowsOfEveryPageComeFromTheBios)
{
    video_host_setup(VIDEO_MODE_COLOR, 132, 43);
    scrinit(2);
    EXPECT_EQ(llinelen, 132);
    EXPECT_EQ(lnumlines, 43);
    for (uint8_t page = 0; page < 8; ++page) {
        EXPECT_EQ(_get_page_leftx(page), 1);
        EXPECT_EQ(_get_page_topy(page), 1);
        EXPECT_EQ(_get_page_rightx(page), 132);
        EXPECT_EQ(_get_page_bottomy(page), 43);
    }
    // Page 5's cells start five page sizes into video memory.
    cursorxy_page(132, 43, 5);
    _putc_page('e', 5);
    // Column 132, row 43 is the last cell of page 5, so its character lies two bytes before the
    // start of page 6 and its attribute one byte before.
    EXPECT_EQ(video_memory[6 * bios_video.page_size - 2], 'e');
}

TEST(Scrinit, MissingRowCountIsDerivedFromThePageSize)
{
    video_host_setup(VIDEO_MODE_COLOR, 80, 50);
    // With the count missing, 50 rows must come from the page size at 160 bytes a row, and scrinit
    // writes 49 back to the BIOS field.
    bios_video.rows_minus_1 = 0;
    scrinit(2);
    EXPECT_EQ(lnumlines, 50);
    EXPECT_EQ(bios_video.rows_minus_1, 49);
}

TEST(Scrinit, CursorsAndAttributesAreTakenFromThePages)
{
    video_host_setup(VIDEO_MODE_COLOR, 80, 25);
    bios_video.cursor[3] = (4 << 8) | 10;
    // This is the cell under page 3's cursor, where the page's starting attribute is taken from.
    video_cell(3, 11, 5)[1] = 0x5A;
    bios_video.active_page = 3;
    std::vector<uint8_t> before(video_memory, video_memory + video_memory_size);
    scrinit(2);
    EXPECT_EQ(std::vector<uint8_t>(video_memory, video_memory + video_memory_size), before)
        << "probing must leave video memory as it was";
    EXPECT_EQ(get_posx_page(3), 11);
    EXPECT_EQ(get_posy_page(3), 5);
    EXPECT_EQ(_get_page_attr(3), 0x5A);
    EXPECT_EQ(_get_page_attr(0), 0x07);
    EXPECT_EQ(_curr_display_page, 3);
    EXPECT_EQ(cursor_blinking[3], 1);
    EXPECT_EQ(bios_video.hw_cursor, 4 * 80 + 10);
}

TEST(Scrinit, SecondCallKeepsAttributesAndCursorFlags)
{
    setup_screen();
    _set_page_attr(2, 0x1F);
    show_cursor_page(2);
    // The window and BIOS cursor are changed before the second call to show the difference: the
    // window returns to the full 80 columns and the cursor is read anew as column 3, row 2, while
    // attribute and cursor flag survive.
    _set_page_rightx(2, 40);
    bios_video.cursor[2] = (1 << 8) | 2;
    scrinit(2);
    EXPECT_EQ(_get_page_attr(2), 0x1F);
    EXPECT_EQ(cursor_blinking[2], 1);
    EXPECT_EQ(_get_page_rightx(2), 80);
    EXPECT_EQ(get_posx_page(2), 3);
    EXPECT_EQ(get_posy_page(2), 2);
    EXPECT_TRUE(textlib_is_initialized());
}
