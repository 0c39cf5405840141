// The title screen: where it starts on short and tall screens, every row in
// its place and colour, the block letters within their limits, and the
// version line.
#include "screens/screens.h"

#include <regex>

#include "screens/screens_fixture.h"

namespace {

// Draws the title screen on a fresh full-screen window and checks the snapshot row by row.
// title_page sets three distinct title colours, opens the window, has the screen drawn and returns
// a copy of the page. expect_title_rows then walks that copy from top to bottom with one running
// row number, so a missing or extra row makes the later checks fail too. The tests supply the
// screen height and the row where the title must start.
const uint8_t HEADER = 0x31, HEX = 0x32, TX_INFO = 0x34;

// The whole-screen window of start-up, with distinct title colours.
page_copy title_page(uint16_t rows)
{
    set_up_sessions(2, rows);
    cfg.session_colors[0][COLOR_RX_HEADER] = HEADER;
    cfg.session_colors[0][COLOR_RX_HEX] = HEX;
    cfg.session_colors[0][COLOR_TX_INFO] = TX_INFO;
    // The window opens in 1Fh, which is none of the three title colours, so cells later found in
    // 31h were recoloured by show_title_screen.
    full_wnd = open_doswindow(0, nullptr, 1, 1, max_line_len, rows, 0x1F);
    show_title_screen();
    EXPECT_EQ(get_doswindow_attr(full_wnd), HEADER) << "left in rx_header";
    return page_copy::now();
}

// A row's `left` blanks of the erased window, then `text` in `attr`.
std::vector<cell_run> at(int left, const std::string &text, uint8_t attr)
{
    return {{std::string(size_t(left), ' '), HEADER}, {text, attr}};
}

std::string cp437_rule() { return std::string(72, char(0xCD)); }

// The title block takes 17 rows from `first`: rows 1 to 17 when it starts at 1, rows 10 to 26 when
// it starts at 10. Rows above and below must be blank in the header colour.
void expect_title_rows(const page_copy &page, uint16_t first, uint16_t rows)
{
    for (uint16_t y = 1; y < first; ++y)
        expect_row(page, y, 1, 80, {}, HEADER);
    uint16_t y = first;
    expect_row(page, y++, 1, 80, at(4, cp437_rule(), HEX), HEADER);
    expect_row(page, y++, 1, 80, {}, HEADER);
    for (int r = 0; r < 7; ++r) {
        SCOPED_TRACE("letter row " + std::to_string(r));
        std::string drawn;
        for (uint16_t x = 1; x <= 80; ++x)
            drawn += page.ch(x, y);
        // Blank columns on both sides give the width: a drawing in columns 9 to 71 has left 8 and
        // right 79 - 70 = 9, so 80 - 8 - 9 = 63.
        size_t left = drawn.find_first_not_of(' ');
        size_t right = 80 - 1 - drawn.find_last_not_of(' ');
        EXPECT_LE(80 - left - right, 66u) << "at most 66 columns";
        for (char c : drawn)
            EXPECT_NE(std::string(" \xDB\xDC\xDD\xDE\xDF").find(c), std::string::npos) << int(uint8_t(c));
        for (uint16_t x = 1; x <= 80; ++x)
            EXPECT_EQ(page.attr(x, y), HEADER);
        // The left margin is fixed for the top letter row alone, since other rows may start
        // further right: (80 - 63) / 2 rounds down to 8.
        if (r == 0) {
            EXPECT_EQ(left, 8u) << "the drawing is 63 columns wide, centred";
        }
        ++y;
    }
    expect_row(page, y++, 1, 80, {}, HEADER);
    expect_row(page, y++, 1, 80, at(4, cp437_rule(), HEX), HEADER);
    expect_row(page, y++, 1, 80, {}, HEADER);
    expect_row(page, y++, 1, 80, at(10, "A Free, Friendly Packet Radio Program For IBM PC Compatibles", HEADER),
               HEADER);
    expect_row(page, y++, 1, 80, at(9, "For a Simple 1200 bit/s Modem on Parallel or Serial Port Lines", HEADER),
               HEADER);
    expect_row(page, y++, 1, 80, {}, HEADER);
    // The fixed text is 20 characters and the date 11, so the 31-character line is centred after
    // 24 blanks. A date of another length would need another margin.
    std::string version = std::string("Version 1.7 created ") + vm_build_date;
    expect_row(page, y++, 1, 80, at(24, version, TX_INFO),
               HEADER);
    expect_row(page, y++, 1, 80, at(20, "Donated in the spirit of Amateur Radio.", HEX),
               HEADER);
    while (y <= rows)
        expect_row(page, y++, 1, 80, {}, HEADER);
}

} // namespace

TEST(TitleScreen, StartsAtTheTopOf25Rows)
{
    expect_title_rows(title_page(25), 1, 25);
}

TEST(TitleScreen, StartsOnRow10Of50Rows)
{
    expect_title_rows(title_page(50), 10, 50);
}

TEST(TitleScreen, BuildDateIsMonthDayYear)
{
    // regex_match must cover the whole string. A one-digit day is padded with a blank, as in "Jan
    // 5 2024", which keeps the length at 11.
    EXPECT_TRUE(std::regex_match(vm_build_date, std::regex("(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 1-3][0-9] [0-9]{4}")))
        << vm_build_date;
}
