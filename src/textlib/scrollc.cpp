// Terminal-style output inside a page's text window.
#include "textlib/scrollc.h"

#include <cstring>

#include "platform/ports.h"
#include "textlib/adapter.h"
#include "textlib/cursor.h"
#include "textlib/scrinit.h"
#include "textlib/scroll.h"

namespace {

constexpr uint8_t BEL = 0x07;
constexpr uint16_t TAB_WIDTH = 5;

constexpr uint16_t CLICK_DIVISOR_1 = 0x474;  // 1140
constexpr uint16_t CLICK_DIVISOR_2 = 0x8E8;  // 2280

// Loads counter 2 with a divisor, low byte first.
void load_counter2(uint16_t divisor)
{
    outportb(PIT_COUNTER2_PORT, uint8_t(divisor & 0xFF));
    outportb(PIT_COUNTER2_PORT, uint8_t(divisor >> 8));
}

// A short speaker click: two divisors with the gate open, then the gate closed.
void speaker_click()
{
    outportb(PIT_COMMAND_PORT, PIT_COUNTER2_SQUARE_WAVE);
    load_counter2(CLICK_DIVISOR_1);
    uint8_t gate = inportb(SPEAKER_PORT);
    outportb(SPEAKER_PORT, uint8_t(gate | SPEAKER_GATE_BITS));
    load_counter2(CLICK_DIVISOR_2);
    outportb(SPEAKER_PORT, uint8_t(gate & ~SPEAKER_GATE_BITS));
}

// Moves to row y + 1 at column x; below the window's bottom the window
// scrolls up and the cursor stays on the bottom row.
void line_feed(uint16_t x, uint16_t y, uint8_t page)
{
    ++y;
    if (y > _textlib_bottomy[page]) {
        deline_page(_textlib_topy[page], page);
        y = _textlib_bottomy[page];
    }
    cursorp[page] = textlib_pos(x, y);
}

} // namespace

// Outputs one character with control handling and scrolling.
void scrollc_page(uint8_t ch, uint8_t page)
{
    uint16_t x = get_posx_page(page);
    uint16_t y = get_posy_page(page);
    uint16_t left = _textlib_leftx[page];
    uint16_t right = _textlib_rightx[page];
    switch (ch) {
    case '\b':
        if (x > left)
            --cursorp[page];
        return;
    case '\t': {
        uint16_t stop = uint16_t(x - x % TAB_WIDTH + TAB_WIDTH);
        if (stop <= right) {
            cursorp[page] = textlib_pos(stop, y);
            return;
        }
        // The overshoot carries into the next row; a window narrower than a
        // tab stop would carry it past the right edge, so it starts at the left.
        x = uint16_t(stop + left - right - 1);
        if (x > right)
            x = left;
        break;
    }
    case '\r':
        cursorp[page] = textlib_pos(left, y);
        return;
    case '\n':
        break;
    case BEL:
        speaker_click();
        return;
    default: {
        uint8_t *cell = textlib_cell(cursorp[page], page);
        cell[0] = ch;
        cell[1] = _textlib_page_attr[page];
        if (x + 1 <= right) {
            ++cursorp[page];
            return;
        }
        x = left;
        break;
    }
    }
    line_feed(x, y, page);
}

// Outputs a string; only a final LF returns to the left edge.
void scroll_page(const char *str, uint8_t page) { scrolln_page(str, std::strlen(str), page); }

// Outputs len characters as scroll_page would a string of that length.
void scrolln_page(const char *str, size_t len, uint8_t page)
{
    for (size_t i = 0; i < len; ++i) {
        if (str[i] == '\n' && i + 1 == len)
            scrollc_page('\r', page);
        scrollc_page(uint8_t(str[i]), page);
    }
    setcur_page(cursorp[page], page);
}
