// Box outlines in the three character sets.
#include "textlib/box.h"

#include "screen_fixture.h"

// Draws boxes on a fresh screen and reads them back cell by cell. A table runs the same box
// through each character set and checks corners, edges, untouched interior and cursor. A separate
// test covers the shorter call that takes no set number.
TEST(Box, OutlineCharactersOfEachSet)
{
    struct box_case {
        const char *name;
        int set;
        uint8_t chars[6];  // horizontal, vertical, four corners
    };
    const box_case cases[] = {
        {"single line", 0, {0xC4, 0xB3, 0xDA, 0xBF, 0xC0, 0xD9}},
        {"double line", 1, {0xCD, 0xBA, 0xC9, 0xBB, 0xC8, 0xBC}},
        {"plain ASCII", 2, {'-', '|', '+', '+', '+', '+'}},
        {"set taken modulo 3", 4, {0xCD, 0xBA, 0xC9, 0xBB, 0xC8, 0xBC}},
    };
    for (const box_case &c : cases) {
        SCOPED_TRACE(c.name);
        setup_screen();
        cursorxy_page(40, 20, 0);
        // The corners are columns 3 and 8 and rows 2 and 5, both inclusive, so the box is six
        // cells wide and four high.
        box_page2(3, 2, 8, 5, 0x1E, c.set, 0);
        const uint8_t h = c.chars[0], v = c.chars[1];
        auto row = [](std::initializer_list<uint8_t> cells) {
            return std::string(cells.begin(), cells.end());
        };
        EXPECT_EQ(row_text(2, 3, 8), row({c.chars[2], h, h, h, h, c.chars[3]}));
        EXPECT_EQ(row_text(3, 3, 8), row({v, ' ', ' ', ' ', ' ', v}));
        EXPECT_EQ(row_text(4, 3, 8), row({v, ' ', ' ', ' ', ' ', v}));
        EXPECT_EQ(row_text(5, 3, 8), row({c.chars[4], h, h, h, h, c.chars[5]}));
        // Reading one column beyond either side shows that the attribute reaches the two edge
        // cells and neither the interior nor the neighbours.
        EXPECT_EQ(row_attrs(3, 2, 9), (std::vector<int>{7, 0x1E, 7, 7, 7, 7, 0x1E, 7}));
        EXPECT_EQ(get_posx_page(0), 40);
        EXPECT_EQ(get_posy_page(0), 20);
    }
}

TEST_F(text_screen, BoxPageDrawsSingleLines)
{
    box_page(1, 1, 3, 3, 0x07, 0);
    EXPECT_EQ(row_text(1, 1, 3), "\xDA\xC4\xBF");
    EXPECT_EQ(row_text(3, 1, 3), "\xC0\xC4\xD9");
}
