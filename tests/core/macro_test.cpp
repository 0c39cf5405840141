// Function key macros: the keys a macro queues, with function keys inside
// macros played once in their place so that no macro can feed itself.
#include <gtest/gtest.h>

#include <vector>

#include "config/cfg_file.h"
#include "core/keybd.h"
#include "core/mainloop.h"

namespace {

using codes = std::vector<uint16_t>;

// Writes all MACRO_KEYS slots and puts 0 in those past the end of keys, so nothing of a longer
// macro set earlier survives. Keys beyond MACRO_KEYS are dropped.
void set_macro(int k, const codes &keys)
{
    for (int i = 0; i < MACRO_KEYS; ++i)
        cfg.function_keys[k][i] = i < int(keys.size()) ? keys[i] : 0;
}

// Stops at the first 0 from accept_key, which stands for an empty queue here. The tests also call
// it just to discard leftovers before play_macro.
codes drain()
{
    codes got;
    while (uint16_t k = accept_key())
        got.push_back(k);
    return got;
}

struct macro_case {
    const char *name;
    std::vector<codes> macros;  // F1, F2, ...
    codes played;               // what F1 queues
};

} // namespace

TEST(Macros, NestedFunctionKeysPlayOnceAndNeverLoop)
{
    const uint16_t F1 = KEY_F1, F2 = KEY_F2, F3 = KEY_F3;
    // In the self-playing case the outer F1 queues a, the nested F1 adds a and b but skips its own
    // F1, and the outer macro ends with b: a, a, b, b.
    const macro_case cases[] = {
        {"plain keys", {{'a', 'b', KEY_ALT_C}}, {'a', 'b', KEY_ALT_C}},
        {"empty macro", {{}}, {}},
        {"a macro playing another", {{'a', F2, 'z'}, {'x', 'y'}}, {'a', 'x', 'y', 'z'}},
        {"a macro playing itself", {{'a', F1, 'b'}}, {'a', 'a', 'b', 'b'}},
        {"two macros playing each other", {{F2}, {'c', F1}}, {'c'}},
        {"a chain of three stops at the second", {{'1', F2}, {'2', F3}, {'3'}}, {'1', '2'}},
        {"F9 and F10 are no macros", {{KEY_F9, KEY_F10}}, {KEY_F9, KEY_F10}},
    };
    for (const macro_case &c : cases) {
        for (int k = 0; k < 8; ++k)
            set_macro(k, k < int(c.macros.size()) ? c.macros[size_t(k)] : codes{});
        drain();
        play_macro(0);
        EXPECT_EQ(drain(), c.played) << c.name;
    }
}

TEST(Macros, FullMacrosNestedFillTheQueueWithoutOverrun)
{
    // Each of the MACRO_KEYS F2 keys expands to MACRO_KEYS times x, so the square of MACRO_KEYS
    // must exceed the queue size for this test to reach the limit.
    codes full(MACRO_KEYS, KEY_F2);
    set_macro(0, full);
    set_macro(1, codes(MACRO_KEYS, 'x'));
    drain();
    play_macro(0);
    codes got = drain();
    EXPECT_EQ(got.size(), size_t(KEY_QUEUE_SIZE - 1)) << "the queue keeps one slot free";
    EXPECT_EQ(got, codes(got.size(), 'x'));
}
