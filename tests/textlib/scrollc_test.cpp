// Terminal-style output: control characters, wrapping and scrolling.
#include "textlib/scrollc.h"

#include <utility>

#include "platform/ports.h"
#include "screen_fixture.h"

namespace {

struct scroll_case {
    const char *name;
    uint16_t lx, ty, rx, by;      // page text window
    uint16_t x, y;                // cursor before
    std::string text;             // written with scroll_page
    uint16_t end_x, end_y;        // cursor after
    std::vector<std::pair<uint16_t, std::string>> rows;  // expected rows (trailing blanks dropped)
};

const std::string A80(80, 'a');

const scroll_case SCROLL_CASES[] = {
    // Writing into the last column wraps at once.
    {"full row wraps to the next row", 1, 1, 80, 25, 1, 1, A80, 1, 2, {{1, A80}, {2, ""}}},
    // ... so a full row followed by CR LF leaves an empty row behind it.
    {"full row then CR LF leaves an empty row", 1, 1, 80, 25, 1, 1, A80 + "\r\n", 1, 3,
     {{1, A80}, {2, ""}}},
    // The wrap on the bottom row scrolls the window.
    {"full row on the bottom row scrolls", 1, 1, 80, 2, 1, 1, "top\r\n" + A80, 1, 2,
     {{1, A80}, {2, ""}}},
    {"line feeds below the bottom scroll the window", 1, 1, 80, 3, 1, 1,
     "one\r\ntwo\r\nthree\r\nfour", 5, 3, {{1, "two"}, {2, "three"}, {3, "four"}}},
    // A one-row window never scrolls; the next character overwrites in place.
    {"one-row window keeps its text on a line feed", 1, 5, 80, 5, 1, 5, "abcd\r\nX", 2, 5,
     {{5, "Xbcd"}}},
    {"LF inside a string only moves down", 1, 1, 80, 25, 1, 1, "ab\ncd", 5, 2,
     {{1, "ab"}, {2, "  cd"}}},
    {"final LF returns to the left edge", 1, 1, 80, 25, 1, 1, "ab\n", 1, 2, {{1, "ab"}}},
    {"BS at the left edge does nothing", 10, 3, 20, 6, 10, 3, "\bx", 11, 3,
     {{3, "         x"}}},
    {"BS steps back one column", 1, 1, 80, 25, 1, 1, "ab\bc", 3, 1, {{1, "ac"}}},
    {"TAB from column 1 stops at column 5", 1, 1, 80, 25, 1, 1, "\tx", 6, 1, {{1, "    x"}}},
    {"TAB at column 80 carries to column 5 of the next row", 1, 1, 80, 25, 80, 1, "\tx", 6, 2,
     {{2, "    x"}}},
    // Tab stops are screen columns; the overshoot carries from the window's left edge.
    {"TAB overshoot in a window from column 41", 41, 1, 80, 25, 80, 1, "\t", 45, 2, {}},
    // 10 + 5 overshoots a one-column window; the carried column stays inside.
    {"TAB in a one-column window stays inside", 10, 1, 10, 3, 10, 1, "\t", 10, 2, {}},
    {"CR returns to the window's left edge", 11, 1, 20, 2, 15, 1, "\rx", 12, 1,
     {{1, "          x"}}},
    {"text wraps inside a narrow window", 11, 1, 20, 2, 11, 1, "abcdefghijkl", 13, 2,
     {{1, "          abcdefghij"}, {2, "          kl"}}},
    {"other control characters are glyphs", 1, 1, 80, 25, 1, 1, "\x01\x1b", 3, 1,
     {{1, "\x01\x1b"}}},
};

} // namespace

TEST(Scrollc, ControlCharactersWrappingAndScrolling)
{
    for (const scroll_case &c : SCROLL_CASES) {
        SCOPED_TRACE(c.name);
        setup_screen();
        set_window(c.lx, c.ty, c.rx, c.by);
        cursorxy_page(c.x, c.y, 0);
        scroll_page(c.text.c_str(), 0);
        EXPECT_EQ(get_posx_page(0), c.end_x);
        EXPECT_EQ(get_posy_page(0), c.end_y);
        for (const auto &[y, text] : c.rows)
            EXPECT_EQ(row_text(y), text) << "row " << y;
    }
}

TEST_F(text_screen, CharactersTakeTheEffectivePageAttribute)
{
    _set_page_attr(0, 0x1E);
    scroll_page("ab", 0);
    EXPECT_EQ(row_attrs(1, 1, 3), (std::vector<int>{0x1E, 0x1E, 0x07}));
}

TEST_F(text_screen, BelClicksTheSpeakerWithoutMovingOrWriting)
{
    cursorxy_page(7, 3, 0);
    uint32_t starts = speaker.n_starts;
    scroll_page("\a", 0);
    EXPECT_EQ(speaker.n_starts, starts + 1);
    EXPECT_FALSE(speaker_sounding());
    EXPECT_EQ(speaker.divisor, 2280);
    EXPECT_EQ(get_posx_page(0), 7);
    EXPECT_EQ(get_posy_page(0), 3);
    EXPECT_EQ(row_text(3), "");
}
