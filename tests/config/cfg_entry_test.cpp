// Entry boxes of the configuration editor: the number entry over key
// sequences (number forms, ranges, the accepted keys after each prefix,
// Enter on an empty box), its two box sizes, the error box widths, and the
// text entry's treatment of the stored line feed.
#include "config/cfg_entry.h"

#include "config/editor_fixture.h"

using namespace editor_test;

namespace {

// The checks compare raw screen cells, so a box is located by its corner codes, the double-line
// corners of code page 437.
constexpr uint8_t CH_TOP_LEFT = 0xC9, CH_TOP_RIGHT = 0xBB, CH_BOTTOM_LEFT = 0xC8, CH_BOTTOM_RIGHT = 0xBC;
constexpr uint8_t CURSOR = 0xDC;

struct number_run {
    int result;
    uint16_t value;
};

// The keys must be set up before edit_number starts, because it runs until the box ends. The value
// goes in through a local copy, so what comes back is either the newly accepted number or the
// untouched start value.
number_run run_number(const keys &list, uint16_t start, uint16_t min, uint16_t max, int radix = RADIX_DECIMAL)
{
    play(list);
    uint16_t value = start;
    int result = edit_number("Test Value", value, min, max, radix);
    return {result, value};
}

} // namespace

TEST_F(editor_screen, NumberEntryReadsEveryFormAndChecksTheRange)
{
    const std::string OUT_99999 = "Value 99999 (0x1869F) is out of range.";
    struct row {
        const char *name;
        keys list;
        uint16_t min, max;
        int result;
        uint16_t value;               // afterwards (start 1234)
        std::string error;            // message shown, "" for none (a key closes its box)
        int error_times;
    };
    // In a refused row the first Enter submits, the second closes the error box and Esc leaves the
    // entry. 70000 has to be checked in more than 16 bits: cut to 16 bits it would be 4464 and
    // pass as in range. In "0895x1F" the keys 8, 9, x and F are dropped, which leaves 051, decimal
    // 41.
    const row rows[] = {
        {"0x1F is hex", typed("0x1F\r"), 0, 65535, 1, 31, "", 0},
        {"0X1F is hex too", typed("0X1F\r"), 0, 65535, 1, 31, "", 0},
        {"017 is octal", typed("017\r"), 0, 65535, 1, 15, "", 0},
        {"17 is decimal", typed("17\r"), 0, 65535, 1, 17, "", 0},
        {"99999 above 3600", typed("99999\r\r") + keys{KEY_ESC}, 5, 3600, 0, 1234, OUT_99999, 1},
        {"0x1869F cannot be typed: 0x1869 is taken", typed("0x1869F\r"), 0, 65535, 1, 0x1869, "", 0},
        {"70000 above 65535", typed("70000\r\r") + keys{KEY_ESC}, 0, 65535, 0, 1234,
         "Value 70000 (0x11170) is out of range.", 1},
        {"Enter on an empty box enters 0 where 0 is allowed", typed("\r"), 0, 65535, 1, 0, "", 0},
        {"Enter on an empty box is refused where 0 is not", typed("\r\r") + keys{KEY_ESC}, 5, 3600, 0, 1234,
         "Value 0 (0x00) is out of range.", 1},
        {"after a refusal, Enter on the emptied text refuses the same number", typed("99999\r\r\r\r") + keys{KEY_ESC},
         5, 3600, 0, 1234, OUT_99999, 2},
        {"after a refusal a new number is taken", typed("99999\r\r") + typed("77\r"), 5, 3600, 1, 77, OUT_99999, 1},
        {"after five digits only Enter, Esc and Backspace", typed("123456x\r"), 0, 65535, 1, 12345, "", 0},
        {"Backspace drops the last digit", keys{'1', '2', KEY_BS, '3', KEY_ENTER}, 0, 65535, 1, 13, "", 0},
        {"Backspace on an empty box does nothing", keys{KEY_BS, '4', KEY_ENTER}, 0, 65535, 1, 4, "", 0},
        {"after 05 neither 8, 9, x nor F", typed("0895x1F\r"), 0, 65535, 1, 051, "", 0},
        {"after 0: 8 and 9 ignored, x starts hex", typed("089x1F\r"), 0, 65535, 1, 0x1F, "", 0},
        {"after 0x four hex digits, not g", typed("0xg12ab5\r"), 0, 65535, 1, 0x12AB, "", 0},
        {"a leading 0 and five octal digits", typed("01234567\r"), 0, 65535, 1, 012345, "", 0},
        {"letters are not decimal digits", typed("1a2\r"), 0, 65535, 1, 12, "", 0},
        {"Esc leaves the value", typed("42") + keys{KEY_ESC}, 0, 65535, 0, 1234, "", 0},
        {"stray keys are ignored", keys{KEY_F1, KEY_UP, 0x01, 0x7F, 0xFF, KEY_ALT_X, '9', KEY_ENTER}, 0, 65535, 1,
         9, "", 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        number_run got = run_number(r.list, 1234, r.min, r.max);
        EXPECT_EQ(got.result, r.result);
        EXPECT_EQ(got.value, r.value);
        EXPECT_EQ(overrun, 0);
        // A row without a message searches for the ending that the range messages share, so a
        // count of 0 rules out a refusal of whatever number, not just one expected text.
        EXPECT_EQ(times_shown(r.error.empty() ? "is out of range." : r.error), r.error_times);
    }
}

TEST_F(editor_screen, NumberEntryBoxWithAndWithoutTheHintLine)
{
    std::vector<uint8_t> before = page_bytes();
    // Maximum above 7: rows 10 to 15 with the hint line; hex prompt.
    run_number(typed("1"), 0x8, 0x01, 0xFF, RADIX_HEX);
    // The first shot shows the box before a key is taken, the second shows it with the 1 typed.
    // The size is asserted, not merely expected, because indexing shots[1] on a shorter list would
    // be undefined.
    ASSERT_GE(shots.size(), 2u);
    const shot &tall = shots[1];
    EXPECT_EQ(tall.ch(2, 10), CH_TOP_LEFT);
    EXPECT_EQ(tall.ch(79, 10), CH_TOP_RIGHT);
    EXPECT_EQ(tall.ch(2, 15), CH_BOTTOM_LEFT);
    EXPECT_EQ(tall.ch(79, 15), CH_BOTTOM_RIGHT);
    EXPECT_NE(tall.row(10).find("Test Value"), std::string::npos);
    EXPECT_EQ(tall.row(11, 3, 78), "");
    EXPECT_EQ(tall.row(12, 3, 78), " Leading 0x implies HEX, leading 0 implies OCTAL, other implies DECIMAL.");
    EXPECT_EQ(tall.row(13, 3, 78), "");
    // The limits are written with at least two hex digits, the current value without a leading
    // zero: 0x01 but 0x8.
    std::string prompt = " Current value is 0x8.  Enter new value (0x01 - 0xFF) or [Esc] : ";
    EXPECT_EQ(tall.row(14, 3, 78), prompt + "1" + char(CURSOR));
    // The prompt is 65 characters long and fills columns 3 to 67, the typed 1 stands in column 68
    // and the cursor in 3 + 65 + 1 = 69. That one cell is left out here because its attribute
    // differs: 0xB0, which is the box colour 0x30 with bit 7 set.
    for (uint16_t x = 3; x <= 78; ++x) {
        if (x != 3 + prompt.size() + 1) {
            EXPECT_EQ(tall.attr(x, 14), 0x30) << x;
        }
    }
    EXPECT_EQ(tall.attr(uint16_t(3 + prompt.size() + 1), 14), 0xB0);
    EXPECT_EQ(tall.attr(2, 10), 0x30);
    // The box is gone and what it covered is back.
    EXPECT_EQ(page_bytes(), before);

    // Maximum 7 or less: rows 10 to 14, no hint line; decimal prompt.
    run_number(keys{}, 2, 1, 7);
    const shot &low = shots[0];
    EXPECT_EQ(low.ch(2, 14), CH_BOTTOM_LEFT);
    EXPECT_EQ(low.ch(79, 14), CH_BOTTOM_RIGHT);
    EXPECT_EQ(low.row(11, 3, 78), "");
    EXPECT_EQ(low.row(12, 3, 78),
              " Current value is 2.  Enter new value (1 - 7) or [Esc] : " + std::string(1, char(CURSOR)));
    EXPECT_EQ(low.row(13, 3, 78), "");
    EXPECT_NE(low.ch(2, 15), CH_BOTTOM_LEFT);
}

TEST_F(editor_screen, ErrorBoxGrowsWithItsMessageAndIsAtLeast23Wide)
{
    struct row {
        const char *message;
        uint16_t left, right;
    };
    const row rows[] = {
        // 58 characters: 62 wide, (80 - 62) / 2 + 0 = column 9.
        {"This paramater cannot be changed once program has started.", 9, 70},
        // Shorter than the title: 19 + 4 = 23 wide, (80 - 23) / 2 + 1 = column 29.
        {"Invalid path.", 29, 51},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.message);
        std::vector<uint8_t> before = page_bytes();
        // One key closes the box and it need not be Enter; the single shot also shows that no
        // second key was awaited.
        play(keys{'x'});
        show_config_error(r.message);
        ASSERT_EQ(shots.size(), 1u);
        const shot &s = shots[0];
        EXPECT_EQ(s.ch(r.left, 11), CH_TOP_LEFT);
        EXPECT_EQ(s.ch(r.right, 11), CH_TOP_RIGHT);
        EXPECT_EQ(s.ch(r.left, 16), CH_BOTTOM_LEFT);
        EXPECT_EQ(s.ch(r.right, 16), CH_BOTTOM_RIGHT);
        EXPECT_NE(s.ch(uint16_t(r.left - 1), 11), CH_TOP_LEFT);
        EXPECT_NE(s.row(11).find("Configuration Error"), std::string::npos);
        std::string msg = r.message;
        // Without its two borders the box has 60 and 21 cells inside. Half the free space, rounded
        // up, goes to the left: (60 - 58 + 1) / 2 = 1 blank, and (21 - 13 + 1) / 2 = 4 blanks.
        uint16_t inside = uint16_t(r.right - r.left - 1);
        EXPECT_EQ(s.row(12, r.left + 1, r.right - 1), "");
        std::string centred = s.row(13, uint16_t(r.left + 1), uint16_t(r.right - 1));
        EXPECT_EQ(centred, std::string((inside - msg.size() + 1) / 2, ' ') + msg);
        EXPECT_NE(s.row(15, r.left + 1, r.right - 1).find("Press [Enter]"), std::string::npos);
        EXPECT_EQ(s.attr(r.left, 11), 0x4F);
        EXPECT_EQ(s.attr(uint16_t(r.left + 1), 13), 0x4F);
        EXPECT_EQ(page_bytes(), before);
    }
}

TEST_F(editor_screen, TextEntryEditsTheTextWithoutItsLineFeed)
{
    char field[CFG_TEXT_LEN];
    // The filler makes the bytes behind the terminator visible: the loop further down expects them
    // to be zero after an accepted entry, which they could not be by chance.
    std::memset(field, 'Z', sizeof field);
    std::strcpy(field, "hello\n");
    play(keys{KEY_ESC});
    EXPECT_EQ(edit_text_line("Title", field, sizeof field), 0);
    EXPECT_STREQ(field, "hello\n");
    // The window: rows 12 to 16, the text on the second inside row.
    const shot &s = shots[0];
    EXPECT_EQ(s.ch(1, 12), CH_TOP_LEFT);
    EXPECT_EQ(s.ch(80, 16), CH_BOTTOM_RIGHT);
    // The stored text is the template (F3 brings it back), not typed yet.
    EXPECT_EQ(s.row(14, 2, 79), std::string(1, char(CURSOR)));
    EXPECT_EQ(s.attr(3, 14), 0x1B);

    // F3 puts back "hello" without its line feed and the ! is appended to that. The function
    // stores no line feed itself, so a caller that wants one has to add it.
    play(keys{KEY_F3, '!'} + keys{KEY_ENTER});
    EXPECT_EQ(edit_text_line("Title", field, sizeof field), 1);
    EXPECT_STREQ(field, "hello!");
    for (size_t i = 7; i < sizeof field; ++i)
        EXPECT_EQ(field[i], 0) << i;

    // At most 74 characters.
    play(keys(80, 'w') + keys{KEY_ENTER});
    EXPECT_EQ(edit_text_line("Title", field, sizeof field), 1);
    EXPECT_EQ(std::string(field), std::string(74, 'w'));
}
