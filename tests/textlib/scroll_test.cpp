// Deleting and inserting lines inside the page's text window.
#include "textlib/scroll.h"

#include "screen_fixture.h"

namespace {

// Writes "r1", "r2", ... at the start of rows top..bottom inside columns lx..
void label_rows(uint16_t lx, uint16_t top, uint16_t bottom)
{
    for (uint16_t y = top; y <= bottom; ++y) {
        cursorxy_page(lx, y, 0);
        _puts_page(("r" + std::to_string(y)).c_str(), 0);
    }
}

} // namespace

TEST_F(text_screen, DeleteTakesBottomRightAttributeForTheNewRow)
{
    set_window(11, 1, 20, 3);
    _set_page_attr(0, 0x1F);
    label_rows(11, 1, 3);
    // The bottom-right cell gets 4Eh, unlike the page's 1Fh, so the attribute of the new row shows
    // which of the two it was taken from.
    _putcaxy_page('z', 0x4E, 20, 3, 0);
    _putcaxy_page('o', 0x07, 21, 2, 0);
    // Rows 2 and 3 move up by one within columns 11 to 20, so 'z' arrives on row 2 while 'o' in
    // column 21 stays.
    deline_page(1, 0);
    EXPECT_EQ(row_text(1, 11, 20), "r2");
    EXPECT_EQ(row_text(2, 11, 20), "r3       z");
    EXPECT_EQ(row_text(3, 11, 20), "");
    EXPECT_EQ(row_attrs(3, 11, 20), std::vector<int>(10, 0x4E));
    // Cells outside the window's columns do not move.
    EXPECT_EQ(row_text(2, 21, 21), "o");
    EXPECT_EQ(row_text(1, 21, 21), "");
}

TEST_F(text_screen, InsertTakesThePageAttributeAndLosesTheBottomRow)
{
    set_window(1, 2, 80, 4);
    // Rows 1 to 5 are labelled although the window covers 2 to 4, so that a shift reaching past
    // the bottom edge would show on row 5.
    label_rows(1, 1, 5);
    // Set after the labels are written, so that 2Fh can appear on the inserted row alone.
    _set_page_attr(0, 0x2F);
    // Row 3 moves down to row 4, and the old "r4" is pushed out of the window and lost.
    insline_page(3, 0);
    EXPECT_EQ(row_text(2), "r2");
    EXPECT_EQ(row_text(3), "");
    EXPECT_EQ(row_attrs(3, 1, 80), std::vector<int>(80, 0x2F));
    EXPECT_EQ(row_text(4), "r3");
    EXPECT_EQ(row_text(5), "r5");  // below the window: untouched
}

TEST_F(text_screen, InsertedRowIsTranslatedWhenMappingIsOn)
{
    enable_current_xlat_tbl();
    _set_page_attr(0, 0x1E);
    insline_page(1, 0);
    EXPECT_EQ(attr_at(1, 1), 0x0F);
}

TEST(Scroll, CallsOutsideTheirRangeChangeNothing)
{
    struct no_op_case {
        const char *name;
        uint16_t ty, by;  // window rows (all columns)
        bool insert;
        uint16_t row;
    };
    // Rows outside the window are ignored, and so is a delete on the bottom row, which has no row
    // below it to move up. A one-row window leaves nothing to shift for either call.
    const no_op_case cases[] = {
        {"delete at the bottom row", 2, 6, false, 6},
        {"delete above the window", 2, 6, false, 1},
        {"delete in a one-row window", 4, 4, false, 4},
        {"insert below the window", 2, 6, true, 7},
        {"insert above the window", 2, 6, true, 1},
        {"insert in a one-row window", 4, 4, true, 4},
    };
    for (const no_op_case &c : cases) {
        SCOPED_TRACE(c.name);
        setup_screen();
        // Neighbouring rows differ in this pattern, so even a shift by one row changes the bytes;
        // on a blank page it would go unnoticed.
        fill_pattern();
        set_window(1, c.ty, 80, c.by);
        std::vector<uint8_t> before = page_bytes();
        if (c.insert)
            insline_page(c.row, 0);
        else
            deline_page(c.row, 0);
        EXPECT_EQ(page_bytes(), before);
    }
}
