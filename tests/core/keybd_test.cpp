// Keyboard queue and macro text conversion.
#include "core/keybd.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/keyboard.h"

namespace {

using codes = std::vector<uint16_t>;

// Converts a text; the codes up to the terminating 0 (codes of 0 inside the
// output, from ^@, are kept by counting the output against the text length).
codes to_keys(const std::string &text, int *ok)
{
    std::vector<uint16_t> out(text.size() + 1, 0xFFFF);
    *ok = convert_string_to_keys(out.data(), text.c_str());
    size_t end = out.size();
    while (end > 0 && out[end - 1] == 0xFFFF)
        --end;
    EXPECT_GT(end, 0u) << "no terminating 0";
    EXPECT_EQ(out[end - 1], 0) << "no terminating 0";
    return codes(out.begin(), out.begin() + long(end - 1));
}

std::string to_text(codes list)
{
    list.push_back(0);
    std::vector<char> out(2 * MACRO_TEXT_KEYS + 2, '\x7f');
    return convert_keys_to_string(list.data(), out.data());
}

// Every key the queue hands out, oldest first.
codes drain()
{
    codes got;
    while (uint16_t k = accept_key())
        got.push_back(k);
    return got;
}

} // namespace

TEST(KeyboardMacros, TextToKeys)
{
    struct row {
        const char *name;
        std::string text;
        int ok;
        codes keys;
    };
    const row rows[] = {
        {"plain text and ^M", "ab^Mc", 1, {0x61, 0x62, 0x0D, 0x63}},
        {"control, lower case", "^a", 1, {0x01}},
        {"control, upper case", "^A", 1, {0x01}},
        {"alt, lower case", "~c", 1, {0x2E00}},
        {"alt, upper case", "~C", 1, {0x2E00}},
        {"doubled caret and tilde", "^^~~", 1, {0x5E, 0x7E}},
        {"^[ is Esc", "^[", 1, {0x1B}},
        {"^` is a blank (20h)", "^`", 1, {0x20}},
        {"^@ gives 0 and conversion goes on", "^@x", 1, {0x00, 'x'}},
        {"line feed ends the text", "a\nb", 1, {'a'}},
        {"^ and a digit", "ab^1cd", 0, {'a', 'b'}},
        {"~ and a digit", "~1", 0, {}},
        {"~ and a blank", "x~ y", 0, {'x'}},
        {"caret at the end", "ab^", 0, {'a', 'b'}},
        {"tilde at the end", "x~", 0, {'x'}},
        {"caret before a line feed", "^\nA", 0, {}},
        {"above 20h: ^a with accent byte", "^\xe1", 0, {}},
    };
    for (const auto &r : rows) {
        int ok = -1;
        EXPECT_EQ(to_keys(r.text, &ok), r.keys) << r.name;
        EXPECT_EQ(ok, r.ok) << r.name;
    }
}

TEST(KeyboardMacros, KeysToText)
{
    struct row {
        const char *name;
        codes keys;
        std::string text;
    };
    const row rows[] = {
        {"control, alt, caret", {0x01, 0x2E00, 0x5E}, "^A~C^^"},
        {"tilde doubled", {'~', 'a'}, "~~a"},
        {"extended key without a letter", {KEY_F1, 'x', KEY_UP}, "~?x~?"},
        {"stops after 76 keys", codes(80, 'a'), std::string(76, 'a')},
        {"doubled keys count twice", codes(40, '^'), std::string(76, '^')},
        {"76 control keys take 152 characters", codes(80, 0x01),
         [] { std::string s; for (int i = 0; i < 76; ++i) s += "^A"; return s; }()},
    };
    for (const auto &r : rows)
        EXPECT_EQ(to_text(r.keys), r.text) << r.name;
}

TEST(KeyboardMacros, TextBackToTextIsEquivalent)
{
    struct row {
        std::string text;
        std::string back;   // letters after ^ and ~ come back in upper case
    };
    const row rows[] = {
        {"ab^mc~x^^~~", "ab^Mc~X^^~~"},
        {"C GB7XYZ^M", "C GB7XYZ^M"},
        {"~c~z^[^]", "~C~Z^[^]"},
        {"^`", " "},
        {"\xb0\xdb", "\xb0\xdb"},
    };
    for (const auto &r : rows) {
        int ok = 0;
        codes keys = to_keys(r.text, &ok);
        ASSERT_EQ(ok, 1) << r.text;
        std::string back = to_text(keys);
        EXPECT_EQ(back, r.back) << r.text;
        EXPECT_EQ(to_keys(back, &ok), keys) << r.text;
    }
}

TEST(KeyboardQueue, HoldsAtMost255KeysAndDropsTheNext)
{
    for (uint16_t k = 1; k <= 256; ++k)
        put_key(k);
    codes want;
    for (uint16_t k = 1; k <= 255; ++k)
        want.push_back(k);
    EXPECT_EQ(drain(), want);
}

TEST(KeyboardQueue, KeepsOrderAcrossTheWrapAndIgnoresZero)
{
    for (uint16_t k = 1; k <= 200; ++k)
        put_key(k);
    for (int i = 0; i < 150; ++i)
        accept_key();
    put_key(0);
    const uint16_t more[] = {1000, 1001, 0};
    add_keystrokes(more);
    for (uint16_t k = 2000; k < 2150; ++k)
        put_key(k);
    codes want;
    for (uint16_t k = 151; k <= 200; ++k)
        want.push_back(k);
    want.push_back(1000);
    want.push_back(1001);
    for (uint16_t k = 2000; k < 2150; ++k)
        want.push_back(k);
    EXPECT_EQ(drain(), want);
}

TEST(KeyboardQueue, BiosKeysEnterOnePerPollAsAsciiOrWholeWord)
{
    bios_push_key(0x2E03);   // Ctrl-C: its ASCII byte
    bios_push_key(0x3B00);   // F1: the whole word
    bios_push_key(0x1E61);   // a
    EXPECT_TRUE(key_pressed());
    EXPECT_EQ((key_queue.write_index - key_queue.read_index) & 0xFF, 1);
    EXPECT_EQ(drain(), (codes{0x03, 0x3B00, 0x61}));
}

TEST(KeyboardQueue, WaitsRunTheIdleWorkAndSkipUnwantedKeys)
{
    static int idle_calls;
    idle_calls = 0;  // again on every run of the test in one process
    auto idle = [] {
        if (++idle_calls == 3) {
            const uint16_t typed[] = {'x', KEY_F2, KEY_ESC, 'y', 0};
            add_keystrokes(typed);
        }
    };
    const uint16_t wanted[] = {KEY_ESC, KEY_ENTER, 0};
    EXPECT_EQ(get_specific_keys(idle, wanted), KEY_ESC);
    EXPECT_EQ(idle_calls, 3);
    EXPECT_EQ(get_key(nullptr), 'y');
}
