// Windows: opening, frames, overlays, writing, deferred line ends and handles.
#include "windows/dos_wind.h"

#include <utility>

#include "platform/console.h"
#include "textlib/screen_fixture.h"

namespace {

class window_screen : public text_screen {
protected:
    void SetUp() override
    {
        text_screen::SetUp();
        console_clear();
    }
};

// Output position of a window.
std::pair<int, int> position(uint16_t wnd)
{
    uint16_t x = 99, y = 99;
    get_doswindow_xy(wnd, &x, &y);
    return {x, y};
}

std::string repeat(uint8_t ch, size_t n) { return std::string(n, char(ch)); }

} // namespace

TEST(DosWindow, RefusedOpensPrintWhyAndDrawNothing)
{
    struct refused_case {
        const char *name;
        uint8_t page;
        const char *title;
        uint16_t lx, ty, rx, by;
        const char *message;
    };
    const char *SIZE = "Illegal window size.\a\n";
    const char *MODE = "Illegal windows attributes for current video mode!\n";
    const char *INSIDE = "Window has no inside!\a\n";
    const refused_case cases[] = {
        {"right edge left of the left edge", 0, nullptr, 10, 1, 9, 5, SIZE},
        {"bottom above the top", 0, nullptr, 1, 10, 80, 9, SIZE},
        {"right edge beyond the page", 0, nullptr, 1, 1, 81, 5, MODE},
        {"bottom beyond the page", 0, nullptr, 1, 1, 80, 26, MODE},
        {"page the adapter lacks", 8, nullptr, 1, 1, 10, 5, MODE},
        {"framed, 2 columns wide", 0, "T", 5, 5, 6, 10, INSIDE},
        {"framed, 2 rows high", 0, "T", 5, 5, 20, 6, INSIDE},
    };
    for (const refused_case &c : cases) {
        SCOPED_TRACE(c.name);
        setup_screen();
        console_clear();
        std::vector<uint8_t> before = page_bytes();
        EXPECT_EQ(open_doswindow(c.page, c.title, c.lx, c.ty, c.rx, c.by, 0x1F), 0);
        EXPECT_EQ(console_output(), c.message);
        EXPECT_EQ(window_table[1].defined, 0);
        EXPECT_EQ(page_bytes(), before);
    }
}

TEST_F(window_screen, HandlesRunOutAfterFiftyAndAreReusedLowestFirst)
{
    for (uint16_t n = 1; n <= MAX_WINDOWS; ++n)
        ASSERT_EQ(open_doswindow(0, nullptr, 1, 1, 10, 1, 0x07), n);
    EXPECT_EQ(console_output(), "");
    EXPECT_EQ(open_doswindow(0, nullptr, 1, 1, 10, 1, 0x07), 0);
    EXPECT_EQ(console_output(), "Out of windows.  Max is 50.\a\n");
    EXPECT_EQ(close_doswindow(30), 0);
    EXPECT_EQ(close_doswindow(7), 0);
    EXPECT_EQ(open_doswindow(0, nullptr, 1, 1, 10, 1, 0x07), 7);
    EXPECT_EQ(open_doswindow(0, nullptr, 1, 1, 10, 1, 0x07), 30);
}

TEST_F(window_screen, ZeroEdgesMeanThePageWindowEdges)
{
    set_window(1, 1, 60, 20);
    uint16_t wnd = open_doswindow(0, nullptr, 5, 3, 0, 0, 0x1F);
    ASSERT_NE(wnd, 0);
    EXPECT_EQ(window_table[wnd].rx, 60);
    EXPECT_EQ(window_table[wnd].by, 20);
    EXPECT_EQ(attr_at(5, 3), 0x1F);
    EXPECT_EQ(attr_at(60, 20), 0x1F);
    EXPECT_EQ(attr_at(61, 20), 0x07);
    EXPECT_EQ(attr_at(60, 21), 0x07);
}

TEST_F(window_screen, FrameIsDoubleLineWithTheTitleBetweenTees)
{
    uint16_t wnd = open_doswindow(0, "Title", 1, 1, 20, 5, 0x1F);
    ASSERT_NE(wnd, 0);
    EXPECT_EQ(row_text(1, 1, 20), "\xC9" + repeat(0xCD, 5) + "\xB5Title\xC6" + repeat(0xCD, 6) + "\xBB");
    for (uint16_t y = 2; y <= 4; ++y)
        EXPECT_EQ(row_text(y, 1, 20), "\xBA" + repeat(' ', 18) + "\xBA") << "row " << y;
    EXPECT_EQ(row_text(5, 1, 20), "\xC8" + repeat(0xCD, 18) + "\xBC");
    EXPECT_EQ(row_attrs(1, 1, 21), [] {
        std::vector<int> attrs(20, 0x1F);
        attrs.push_back(0x07);
        return attrs;
    }());
    const window_record &w = window_table[wnd];
    EXPECT_EQ(w.lx, 2);
    EXPECT_EQ(w.ty, 2);
    EXPECT_EQ(w.rx, 19);
    EXPECT_EQ(w.by, 4);
    EXPECT_EQ(position(wnd), std::make_pair(1, 1));
}

TEST(DosWindow, TitleIsCentredInTheTopBorder)
{
    struct title_case {
        const char *name;
        const char *title;
        uint16_t width;      // frame width from column 1
        std::string border;  // top row from the left corner
    };
    const title_case cases[] = {
        {"empty title", "", 10, "\xC9\xCD\xCD\xCD\xB5\xC6\xCD\xCD\xCD\xBB"},
        {"odd spare columns: the title leans left", "Abc", 10, "\xC9\xCD\xB5" "Abc\xC6\xCD\xCD\xBB"},
        {"title filling the border", "Abcdef", 8, "\xB5" "Abcdef\xC6"},
        {"overlong title is cut to fit", "Abcdefghij", 8, "\xB5" "Abcdef\xC6"},
        {"one-cell inside", "", 3, "\xB5\xC6\xBB"},
    };
    for (const title_case &c : cases) {
        SCOPED_TRACE(c.name);
        setup_screen();
        ASSERT_NE(open_doswindow(0, c.title, 1, 1, c.width, 3, 0x1F), 0);
        EXPECT_EQ(row_text(1, 1, c.width), c.border);
        EXPECT_EQ(row_text(2, c.width + 1, 80), "");
    }
}

TEST_F(window_screen, WritingStaysInsideTheFrame)
{
    uint16_t wnd = open_doswindow(0, "T", 1, 1, 10, 4, 0x1F);
    std::string top = row_text(1), bottom = row_text(4);
    doswindow_puts(wnd, "0123456789ab");
    EXPECT_EQ(row_text(2), "\xBA" "01234567\xBA");
    EXPECT_EQ(row_text(3), "\xBA" "89ab    \xBA");
    doswindow_puts(wnd, "cdefgh");
    EXPECT_EQ(row_text(1), top);
    EXPECT_EQ(row_text(4), bottom);
    EXPECT_EQ(row_text(2), "\xBA" "89abcdef\xBA");
    EXPECT_EQ(row_text(3), "\xBA" "gh      \xBA");
}

TEST_F(window_screen, ClosingAnOverlayRestoresEveryCoveredCell)
{
    fill_pattern();
    std::vector<uint8_t> before = page_bytes();
    uint16_t wnd = overlay_doswindow(0, "Pop", 10, 5, 40, 15, 0x70);
    ASSERT_NE(wnd, 0);
    ASSERT_NE(window_table[wnd].overlay_data, nullptr);
    doswindow_puts(wnd, "some text\nmore text\n");
    EXPECT_NE(page_bytes(), before);
    close_doswindow(wnd);
    EXPECT_EQ(page_bytes(), before);
    EXPECT_EQ(window_table[wnd].defined, 0);
}

TEST(DosWindow, ClosingWithoutSavedCellsLeavesABlankRectangle)
{
    struct close_case {
        const char *name;
        bool overlay;
        const char *title;
    };
    const close_case cases[] = {
        {"framed plain window", false, "T"},
        {"overlay without a title saves nothing", true, nullptr},
    };
    for (const close_case &c : cases) {
        SCOPED_TRACE(c.name);
        setup_screen();
        fill_pattern();
        uint16_t wnd = c.overlay ? overlay_doswindow(0, c.title, 3, 2, 7, 4, 0x4E)
                                 : open_doswindow(0, c.title, 3, 2, 7, 4, 0x4E);
        EXPECT_EQ(window_table[wnd].overlay_data, nullptr);
        std::string left_of = row_text(3, 1, 2);
        close_doswindow(wnd);
        for (uint16_t y = 2; y <= 4; ++y) {
            EXPECT_EQ(row_text(y, 3, 7), "") << "row " << y;
            EXPECT_EQ(row_attrs(y, 3, 7), std::vector<int>(5, 0x4E)) << "row " << y;
        }
        EXPECT_EQ(row_text(3, 1, 2), left_of);
        EXPECT_NE(row_text(1, 3, 7), "");
    }
}

TEST_F(window_screen, OperationsGiveThePageBackItsStateAndStoreTheAttributeAsGiven)
{
    setup_screen(VIDEO_MODE_MONO);
    _set_page_attr(0, 0x4E);
    set_window(1, 1, 80, 20);
    cursorxy_page(7, 9, 0);
    uint16_t wnd = open_doswindow(0, nullptr, 30, 10, 50, 12, 0x1E);
    doswindow_puts(wnd, "abc\n");
    doswindow_insert_at_top(wnd, "top", 0x1E);
    EXPECT_EQ(attr_at(30, 10), 0x0F);  // applied translated on monochrome
    EXPECT_EQ(get_doswindow_attr(wnd), 0x1E);
    EXPECT_EQ(_get_page_attr(0), 0x4E);
    EXPECT_EQ(_get_page_rightx(0), 80);
    EXPECT_EQ(_get_page_bottomy(0), 20);
    EXPECT_EQ(get_posx_page(0), 7);
    EXPECT_EQ(get_posy_page(0), 9);
    EXPECT_EQ(page_saves[0].defined, 0);
}

TEST(DosWindow, DeferredLineEndKeepsTheBottomRowFilled)
{
    using writer = void (*)(uint16_t, const char *);
    struct line_end_case {
        const char *name;
        writer write;
        std::vector<std::string> rows;  // window rows after "abc\n"
        std::pair<int, int> position;   // output position after "abc\n"
    };
    const line_end_case cases[] = {
        {"insert_at_bottom defers the line end", doswindow_insert_at_bottom, {"1", "2", "abc"}, {0, 3}},
        {"puts scrolls at once", doswindow_puts, {"2", "abc", ""}, {1, 3}},
    };
    for (const line_end_case &c : cases) {
        SCOPED_TRACE(c.name);
        setup_screen();
        uint16_t wnd = open_doswindow(0, nullptr, 1, 1, 80, 3, 0x07);
        c.write(wnd, "1\n");
        c.write(wnd, "2\n");
        c.write(wnd, "abc\n");
        EXPECT_EQ((std::vector<std::string>{row_text(1), row_text(2), row_text(3)}), c.rows);
        EXPECT_EQ(position(wnd), c.position);
        c.write(wnd, "d");
        EXPECT_EQ((std::vector<std::string>{row_text(1), row_text(2), row_text(3)}),
                  (std::vector<std::string>{"2", "abc", "d"}));
        EXPECT_EQ(position(wnd), std::make_pair(2, 3));
    }
}

TEST_F(window_screen, InsertAtBottomOfAnEmptyStringKeepsThePendingLineEnd)
{
    uint16_t wnd = open_doswindow(0, nullptr, 1, 1, 80, 3, 0x07);
    doswindow_insert_at_bottom(wnd, "abc\n");
    doswindow_insert_at_bottom(wnd, "");
    EXPECT_EQ(position(wnd), std::make_pair(0, 1));
    doswindow_insert_at_bottom(wnd, "\n");
    doswindow_insert_at_bottom(wnd, "x");
    EXPECT_EQ(row_text(2), "");
    EXPECT_EQ(row_text(3), "x");
}

TEST(DosWindow, InsertAtTopPushesTheInsideDown)
{
    struct top_case {
        const char *name;
        std::pair<int, int> before, after;  // output position
    };
    const top_case cases[] = {
        {"position follows its row down", {3, 2}, {3, 3}},
        {"position on the bottom row leaves a pending line end", {5, 4}, {0, 4}},
        {"pending line end on the top row moves down with it", {0, 1}, {0, 2}},
    };
    for (const top_case &c : cases) {
        SCOPED_TRACE(c.name);
        setup_screen();
        uint16_t wnd = open_doswindow(0, nullptr, 11, 1, 30, 4, 0x1F);
        for (const char *line : {"a\n", "b\n", "c\n", "d"})
            doswindow_puts(wnd, line);
        set_doswindow_xy(wnd, uint16_t(c.before.first), uint16_t(c.before.second));
        doswindow_insert_at_top(wnd, "top", 0x4E);
        EXPECT_EQ(position(wnd), c.after);
        EXPECT_EQ(row_text(1, 11, 30), "top");
        EXPECT_EQ(row_text(2, 11, 30), "a");
        EXPECT_EQ(row_text(4, 11, 30), "c");
        EXPECT_EQ(row_attrs(1, 12, 14), (std::vector<int>{0x1F, 0x1F, 0x4E}));
        EXPECT_EQ(row_attrs(1, 30, 31), (std::vector<int>{0x4E, 0x07}));
    }
}

TEST(DosWindow, CentringOnTheCurrentRow)
{
    struct centre_case {
        const char *name;
        uint16_t width;  // inside width, from column 2
        const char *text;
        uint16_t column;  // in the inside
    };
    const centre_case cases[] = {
        {"5 characters in 78 columns (odd spare)", 78, "hello", 36},
        {"5 characters in 79 columns (even spare)", 79, "hello", 38},
        {"exactly the width", 10, "0123456789", 1},
        {"longer than the window", 10, "0123456789AB", 1},
    };
    for (const centre_case &c : cases) {
        SCOPED_TRACE(c.name);
        setup_screen();
        uint16_t wnd = open_doswindow(0, nullptr, 2, 1, uint16_t(1 + c.width), 3, 0x07);
        set_doswindow_xy(wnd, 1, 2);
        doswindow_centers(wnd, c.text);
        uint16_t at = uint16_t(1 + c.column);
        EXPECT_EQ(row_text(2, at, uint16_t(at + 4)), std::string(c.text, 5));
        EXPECT_EQ(row_text(2, 1, uint16_t(at - 1)), "");
    }
}

TEST_F(window_screen, CentringFirstCompletesAPendingLineEnd)
{
    uint16_t wnd = open_doswindow(0, nullptr, 1, 1, 80, 3, 0x07);
    doswindow_insert_at_bottom(wnd, "first\n");
    doswindow_centers(wnd, "mid");
    EXPECT_EQ(row_text(2), repeat(' ', 37) + "mid");
    EXPECT_EQ(position(wnd), std::make_pair(41, 2));
}

TEST_F(window_screen, EraseBlanksTheInsideInTheCurrentAttribute)
{
    uint16_t wnd = open_doswindow(0, "T", 1, 1, 10, 4, 0x1F);
    doswindow_puts(wnd, "abc\ndef");
    set_doswindow_attr(wnd, 0x2E);
    EXPECT_EQ(attr_at(2, 2), 0x1F);  // nothing repainted by the change
    erase_doswindow(wnd);
    EXPECT_EQ(row_text(2), "\xBA        \xBA");
    EXPECT_EQ(row_attrs(3, 1, 10), (std::vector<int>{0x1F, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E,
                                                      0x2E, 0x2E, 0x1F}));
    EXPECT_EQ(position(wnd), std::make_pair(1, 1));
}

TEST_F(window_screen, PrintfFormatsAndWrites)
{
    uint16_t wnd = open_doswindow(0, nullptr, 1, 1, 80, 3, 0x07);
    doswindow_printf(wnd, "%s=%03d\n", "n", 42);
    EXPECT_EQ(row_text(1), "n=042");
    EXPECT_EQ(position(wnd), std::make_pair(1, 2));
}

TEST_F(window_screen, UnknownHandlesDoNothing)
{
    fill_pattern();
    uint16_t wnd = open_doswindow(0, nullptr, 1, 1, 10, 3, 0x1F);
    close_doswindow(wnd);
    std::vector<uint8_t> before = page_bytes();
    for (uint16_t h : {uint16_t(0), wnd, uint16_t(51), uint16_t(0xFFFF)}) {
        SCOPED_TRACE(h);
        doswindow_puts(h, "x");
        doswindow_insert_at_bottom(h, "x\n");
        doswindow_insert_at_top(h, "x", 0x70);
        doswindow_centers(h, "x");
        doswindow_printf(h, "%d", 1);
        erase_doswindow(h);
        set_doswindow_xy(h, 2, 2);
        set_doswindow_attr(h, 0x70);
        show_doswindow(h);
        EXPECT_EQ(close_doswindow(h), 0);
        EXPECT_EQ(get_doswindow_attr(h), 0);
        EXPECT_EQ(position(h), std::make_pair(99, 99));
    }
    EXPECT_EQ(page_bytes(), before);
    EXPECT_EQ(bios_video.active_page, 0);
}

TEST_F(window_screen, ShowDisplaysTheWindowsPage)
{
    uint16_t wnd = open_doswindow(2, nullptr, 1, 1, 80, 25, 0x07);
    show_doswindow(wnd);
    EXPECT_EQ(bios_video.active_page, 2);
    EXPECT_EQ(get_display_page(), 2);
}

TEST_F(window_screen, BrokenInvariantsStopWithTheCondition)
{
    uint16_t wnd = open_doswindow(0, nullptr, 1, 1, 10, 3, 0x07);
    set_doswindow_xy(wnd, 11, 1);
    EXPECT_DEATH(doswindow_puts(wnd, "x"), "Assertion failed: x <= wptr->rx, file .*dos_wind.cpp");
    set_doswindow_xy(wnd, 1, 4);
    EXPECT_DEATH(doswindow_puts(wnd, "x"), "Assertion failed: y <= wptr->by");
    set_doswindow_xy(wnd, 1, 1);
    std::string long_text(256, 'x');
    EXPECT_DEATH(doswindow_printf(wnd, "%s", long_text.c_str()), "Assertion failed: len < sizeof\\(msg\\)");
}
