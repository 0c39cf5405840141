// Terminal rendering tables: code page 437 glyphs and their ASCII stand-ins,
// PC to ANSI colours, and the monochrome meaning of attributes.
#include "platform/terminal.h"

#include <gtest/gtest.h>

TEST(TerminalTables, Cp437GlyphsAndAsciiStandIns)
{
    struct glyph_row {
        uint8_t code;
        char32_t unicode;
        char ascii;
    };
    const glyph_row rows[] = {
        {0xCD, U'═', '-'}, {0xBA, U'║', '|'}, {0xC9, U'╔', '+'}, {0xBB, U'╗', '+'},
        {0xC8, U'╚', '+'}, {0xBC, U'╝', '+'}, {0xB5, U'╡', '+'}, {0xC6, U'╞', '+'},
        {0xC4, U'─', '-'}, {0xB3, U'│', '|'}, {0xDA, U'┌', '+'}, {0xD9, U'┘', '+'},
        {0xB0, U'░', '.'}, {0xB1, U'▒', ':'}, {0xDB, U'█', '#'}, {0xDC, U'▄', '#'},
        {0x0F, U'☼', '*'}, {0xF9, U'∙', '.'}, {0x12, U'↕', '|'}, {0x19, U'↓', 'v'},
        {0x1A, U'→', '>'}, {0x1B, U'←', '<'}, {0x82, U'é', 'e'}, {0xE1, U'ß', 'B'},
        {0x41, U'A', 'A'}, {0x7F, U'⌂', '^'},
        {0x00, U' ', ' '},   // NUL is drawn as a blank
    };
    for (const auto &row : rows) {
        EXPECT_EQ(cp437_to_unicode(row.code), row.unicode) << std::hex << int(row.code);
        EXPECT_EQ(cp437_to_ascii(row.code), row.ascii) << std::hex << int(row.code);
    }
}

TEST(TerminalTables, EveryCodeHasAPrintableStandInAndTypedGlyphsMapBack)
{
    for (int c = 0; c < 256; ++c) {
        char a = cp437_to_ascii(uint8_t(c));
        EXPECT_TRUE(a >= 0x20 && a < 0x7F) << std::hex << c;
        if (c >= 0x80) {
            EXPECT_EQ(unicode_to_cp437(cp437_to_unicode(uint8_t(c))), c) << std::hex << c;
        }
    }
    EXPECT_EQ(unicode_to_cp437(U'€'), 0);
}

TEST(TerminalTables, PcColoursInAnsiOrder)
{
    const int ansi[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
    for (int pc = 0; pc < 16; ++pc)
        EXPECT_EQ(pc_color_to_ansi(pc), ansi[pc]) << pc;
}

TEST(TerminalTables, MonochromeMeaningOfAttributes)
{
    struct mono_row {
        uint8_t attr;
        unsigned style;
        const char *meaning;
    };
    const mono_row rows[] = {
        {0x00, MONO_HIDDEN, "invisible"},
        {0x07, 0, "normal"},
        {0x0F, MONO_BOLD, "bright"},
        {0x70, MONO_REVERSE, "reverse"},
        {0x78, MONO_REVERSE | MONO_BOLD, "bright reverse"},
        {0x7F, MONO_REVERSE | MONO_BOLD, "bright reverse"},
        {0x01, MONO_UNDERLINE, "underline"},
        {0x09, MONO_UNDERLINE | MONO_BOLD, "bright underline"},
        {0x87, MONO_BLINK, "blinking"},
        {0x1E, MONO_BOLD, "yellow on blue: dark background"},
        {0x2F, MONO_REVERSE | MONO_BOLD, "white on green: light background"},
        {0x44, MONO_HIDDEN, "red on red"},
        {0x77, MONO_REVERSE | MONO_HIDDEN, "grey on grey"},
    };
    for (const auto &row : rows)
        EXPECT_EQ(mono_style(row.attr), row.style) << row.meaning;
}
