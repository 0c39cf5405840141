// The title screen drawn at start-up, before the start prompt: the name in
// block letters between two double rules, what the program is, and the
// version with its build date, in session 0's colours.
#include <cstdio>
#include <string>

#include "config/cfg_file.h"
#include "core/velmorix.h"
#include "core/version.h"
#include "screens/screens.h"
#include "textlib/textlib.h"
#include "ui/user_int.h"
#include "windows/dos_wind.h"

const char *const vm_build_date = __DATE__;

namespace {

// Code page 437 block characters the letters are drawn with.
constexpr char FULL = char(0xDB);
constexpr char LOWER = char(0xDC);
constexpr char LEFT = char(0xDD);
constexpr char RIGHT = char(0xDE);
constexpr char UPPER = char(0xDF);
constexpr char DOUBLE_LINE = char(0xCD);

constexpr int RULE_LENGTH = 72;
constexpr int LETTER_ROWS = 7;
// Screens taller than this start the title further down.
constexpr uint16_t SHORT_SCREEN_ROWS = 25;
constexpr uint16_t TALL_SCREEN_FIRST_ROW = 10;

// "VELMORIX", seven rows, letters seven columns wide with one between:
// '#' full block, 'u' lower half, 'n' upper half, '[' left half, ']' right half.
const char *const name_drawing[LETTER_ROWS] = {
    "##   ## ####### ##      ##   ## u#####u ######u ####### ##   ##",
    "##   ## ##      ##      ###u### ##   ## ##   ##   ###   ]#[ ]#[",
    "##   ## ##      ##      ####### ##   ## ##   ##   ###    ]#u#[ ",
    "]#[ ]#[ ######  ##      ## # ## ##   ## ######n   ###     ###  ",
    " ## ##  ##      ##      ##   ## ##   ## ## n#u    ###    ]#n#[ ",
    "  ###   ##      ##      ##   ## ##   ## ##   ##   ###   ]#[ ]#[",
    "   #    ####### ####### ##   ## n#####n ##   ## ####### ##   ##",
};

char block_char(char drawn)
{
    switch (drawn) {
    case '#':
        return FULL;
    case 'u':
        return LOWER;
    case 'n':
        return UPPER;
    case '[':
        return LEFT;
    case ']':
        return RIGHT;
    default:
        return ' ';
    }
}

// One row of the name in screen characters.
std::string name_row(int row)
{
    std::string out;
    for (const char *p = name_drawing[row]; *p; ++p)
        out += block_char(*p);
    return out;
}

// Writes a line in the middle of the current row (the left margin rounded
// down), then ends the line.
void centred_line(uint16_t wnd, const std::string &text)
{
    uint16_t x = 1, y = 1;
    get_doswindow_xy(wnd, &x, &y);
    uint16_t width = max_line_len;
    uint16_t left = text.size() < width ? uint16_t((width - text.size()) / 2) : 0;
    set_doswindow_xy(wnd, uint16_t(left + 1), y);
    doswindow_puts(wnd, (text + "\n").c_str());
}

void rule(uint16_t wnd)
{
    centred_line(wnd, std::string(RULE_LENGTH, DOUBLE_LINE));
}

} // namespace

void show_title_screen()
{
    const uint8_t *colors = cfg.session_colors[0];
    uint16_t wnd = full_wnd;
    set_doswindow_attr(wnd, colors[COLOR_RX_HEADER]);
    erase_doswindow(wnd);
    if (_get_page_bottomy(0) > SHORT_SCREEN_ROWS)
        set_doswindow_xy(wnd, 1, TALL_SCREEN_FIRST_ROW);

    set_doswindow_attr(wnd, colors[COLOR_RX_HEX]);
    rule(wnd);
    set_doswindow_attr(wnd, colors[COLOR_RX_HEADER]);
    doswindow_puts(wnd, "\n");
    for (int r = 0; r < LETTER_ROWS; ++r)
        centred_line(wnd, name_row(r));
    doswindow_puts(wnd, "\n");
    set_doswindow_attr(wnd, colors[COLOR_RX_HEX]);
    rule(wnd);
    doswindow_puts(wnd, "\n");

    set_doswindow_attr(wnd, colors[COLOR_RX_HEADER]);
    centred_line(wnd, "A Free, Friendly Packet Radio Program For IBM PC Compatibles");
    centred_line(wnd, "For a Simple 1200 bit/s Modem on Parallel or Serial Port Lines");

    set_doswindow_attr(wnd, colors[COLOR_TX_INFO]);
    doswindow_puts(wnd, "\n");
    char version[80];
    std::snprintf(version, sizeof version, "Version %s created %s", vm_version, vm_build_date);
    centred_line(wnd, version);

    set_doswindow_attr(wnd, colors[COLOR_RX_HEX]);
    centred_line(wnd, "Donated in the spirit of Amateur Radio.");
    set_doswindow_attr(wnd, colors[COLOR_RX_HEADER]);
}
