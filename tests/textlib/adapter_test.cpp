// Attribute translation, page attributes and reverse video.
#include "textlib/adapter.h"

#include "screen_fixture.h"

// Checks how attributes are translated for monochrome display and when that translation reaches
// video memory. Some tests ask xlat_attribute or inverse directly; others write characters and
// read the attribute back from the cell. Each test lays out the screen anew, because the video
// mode decides whether mapping starts on and whether a caller's table is accepted.
TEST(Adapter, DefaultTableRowsForGreenAndGreyBackgrounds)
{
    setup_screen();
    // The index is the foreground colour. Green on green (22h) becomes 77h, so text hidden by its
    // own background stays hidden; grey on grey does the same at index 7.
    const uint8_t green[16] = {0x70, 0x70, 0x77, 0x70, 0x70, 0x70, 0x70, 0x70,
                               0x78, 0x78, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F};
    const uint8_t grey[16] = {0x70, 0x70, 0x70, 0x70, 0x70, 0x70, 0x70, 0x77,
                              0x78, 0x78, 0x78, 0x78, 0x7F, 0x7F, 0x78, 0x7F};
    for (int fg = 0; fg < 16; ++fg) {
        EXPECT_EQ(xlat_attribute(uint8_t(0x20 + fg)), green[fg]) << "fg " << fg;
        EXPECT_EQ(xlat_attribute(uint8_t(0x70 + fg)), grey[fg]) << "fg " << fg;
        // Blink is kept.
        EXPECT_EQ(xlat_attribute(uint8_t(0xF0 + fg)), 0x80 | grey[fg]) << "fg " << fg;
    }
    // Blue is a dark background: text in its own colour stays hidden, bright text stays bright.
    EXPECT_EQ(xlat_attribute(0x11), 0x00);
    EXPECT_EQ(xlat_attribute(0x19), 0x0F);
}

TEST(Adapter, WrittenAttributesWithMappingOn)
{
    struct mapping_case {
        const char *name;
        uint8_t mode;
        uint8_t attr;
        uint8_t written;
    };
    // Monochrome goes a step beyond the table: 2Fh would be 7Fh, bright on a light background, but
    // is written as 70h. With blink, AFh becomes 80h | 70h = F0h.
    const mapping_case cases[] = {
        {"yellow on blue, colour adapter", VIDEO_MODE_COLOR, 0x1E, 0x0F},
        {"white on green, colour adapter", VIDEO_MODE_COLOR, 0x2F, 0x7F},
        {"yellow on blue, monochrome", VIDEO_MODE_MONO, 0x1E, 0x0F},
        {"white on green, monochrome: no bright reverse", VIDEO_MODE_MONO, 0x2F, 0x70},
        {"grey on grey, monochrome: hidden as black", VIDEO_MODE_MONO, 0x77, 0x00},
        {"blinking white on green, monochrome", VIDEO_MODE_MONO, 0xAF, 0xF0},
    };
    for (const mapping_case &c : cases) {
        SCOPED_TRACE(c.name);
        setup_screen(c.mode);
        // A colour mode starts with mapping off, so it must be switched on for the colour cases.
        enable_current_xlat_tbl();
        _putca_page('x', c.attr, 0);
        EXPECT_EQ(attr_at(1, 1), c.written);
        // The repeat call has to translate just as the single-character call does, so three cells
        // are written on row 2 and compared with the same value.
        cursorxy_page(1, 2, 0);
        charept2_page('y', c.attr, 3, 0);
        EXPECT_EQ(row_attrs(2, 1, 3), std::vector<int>(3, c.written));
    }
}

// Values that have already been translated may be passed through again without harm, which must
// hold for all 256 attributes in both modes.
TEST(Adapter, TranslatingTwiceEqualsOnce)
{
    for (uint8_t mode : {VIDEO_MODE_COLOR, VIDEO_MODE_MONO}) {
        setup_screen(mode);
        for (int a = 0; a < 256; ++a) {
            uint8_t once = xlat_attribute(uint8_t(a));
            EXPECT_EQ(xlat_attribute(once), once) << "mode " << int(mode) << " attr " << a;
        }
    }
}

TEST(Adapter, MonochromeTranslatesThePageAttributeButReportsItAsSet)
{
    setup_screen(VIDEO_MODE_MONO);
    EXPECT_FALSE(is_color_adapter());
    EXPECT_FALSE(in_color_video_mode());
    // The page keeps the untranslated 1Eh and translation happens on writing, so a caller can save
    // and restore the attribute without loss.
    _set_page_attr(0, 0x1E);
    EXPECT_EQ(_get_page_attr(0), 0x1E);
    _putc_page('x', 0);
    EXPECT_EQ(attr_at(1, 1), 0x0F);
}

TEST(Adapter, ColourModeWritesAttributesUnchanged)
{
    setup_screen();
    EXPECT_TRUE(is_color_adapter());
    EXPECT_TRUE(in_color_video_mode());
    _putca_page('x', 0x1E, 0);
    EXPECT_EQ(attr_at(1, 1), 0x1E);
}

TEST(Adapter, CallerTableOnlyInAColourMode)
{
    // The table maps each attribute to itself except 1Eh, so a result of 4Fh can come from this
    // table alone.
    uint8_t table[TEXTLIB_XLAT_SIZE];
    for (int i = 0; i < TEXTLIB_XLAT_SIZE; ++i)
        table[i] = uint8_t(i);
    table[0x1E] = 0x4F;

    setup_screen(VIDEO_MODE_MONO);
    EXPECT_EQ(set_color_xlat_tbl(table), 0);
    EXPECT_EQ(xlat_attribute(0x1E), 0x0F);

    setup_screen();
    // Installing a table also turns mapping on, as the next write shows without a call to
    // enable_current_xlat_tbl. A null table turns it off again.
    EXPECT_EQ(set_color_xlat_tbl(table), 1);
    _putca_page('x', 0x1E, 0);
    EXPECT_EQ(attr_at(1, 1), 0x4F);
    EXPECT_EQ(set_color_xlat_tbl(nullptr), 1);
    _putca_page('x', 0x1E, 0);
    EXPECT_EQ(attr_at(2, 1), 0x1E);
}

TEST(Adapter, InverseSwapsColoursKeepingIntensityAndBlink)
{
    setup_screen();
    // The three-bit colours change places while bits 3 and 7 stay: 1Eh has background 1 and bright
    // foreground 6, giving background 6 and bright foreground 1, 69h.
    EXPECT_EQ(inverse(0x1E), 0x69);
    EXPECT_EQ(inverse(0x9F), 0xF9);
    EXPECT_EQ(inverse(0x70), 0x07);
    // Monochrome: the swap works on the translated attribute (1Eh is 0Fh there).
    setup_screen(VIDEO_MODE_MONO);
    // 0Fh is background 0 with bright foreground 7; swapped, that is background 7 with bright
    // foreground 0, 78h.
    EXPECT_EQ(inverse(0x1E), 0x78);
}
