// Fixture for the configuration editor tests: the screen as start-up lays it
// out (ui/session_fixture), a key script that a keyboard source feeds to the
// editor one key at a time, and a copy of the shown page taken just before
// each key is handed over, so a test can look at every screen the operator
// saw. A script that runs dry is followed by Esc (N in the save question)
// until the editor has left (a test that relies on that fails), so no test
// can hang.
#pragma once
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "config/cfg_edit.h"
#include "config/cfg_entry.h"
#include "core/keybd.h"
#include "platform/keyboard.h"
#include "textlib/disppage.h"
#include "ui/session_fixture.h"

namespace editor_test {

using keys = std::vector<uint16_t>;

// A screen as seen before one key: cells of the shown page.
struct shot {
    std::vector<uint8_t> cells;
    // Characters of columns x1..x2 of row y, trailing blanks removed.
    std::string row(uint16_t y, uint16_t x1 = 1, uint16_t x2 = 80) const
    {
        std::string t;
        for (uint16_t x = x1; x <= x2; ++x)
            t += char(cells[(size_t(y - 1) * 80 + (x - 1)) * 2]);
        t.erase(t.find_last_not_of(' ') + 1);
        return t;
    }
    uint8_t attr(uint16_t x, uint16_t y) const { return cells[(size_t(y - 1) * 80 + (x - 1)) * 2 + 1]; }
    uint8_t ch(uint16_t x, uint16_t y) const { return cells[(size_t(y - 1) * 80 + (x - 1)) * 2]; }
    bool shows(const std::string &text) const
    {
        for (uint16_t y = 1; y <= 25; ++y)
            if (row(y).find(text) != std::string::npos)
                return true;
        return false;
    }
};

inline std::deque<uint16_t> script;
inline std::vector<shot> shots;
inline int overrun = 0;
// Called before each key is handed over (the fuzz checks invariants there).
inline void (*before_key)() = nullptr;

inline shot take_shot()
{
    return shot{page_bytes(get_display_page())};
}

inline void feed_key()
{
    shots.push_back(take_shot());
    if (before_key)
        before_key();
    uint16_t k;
    if (!script.empty()) {
        k = script.front();
        script.pop_front();
    } else {
        // Run dry: leave every box and screen, decline the save.
        k = shots.back().shows("Save changes? [Y/N]") ? uint16_t('N') : KEY_ESC;
        if (++overrun > 400)
            std::abort();
    }
    bios_push_key(k);
}

// Queues the keys; the keyboard source hands them over one at a time.
inline void play(const keys &list)
{
    key_queue = key_ring{};
    script.assign(list.begin(), list.end());
    shots.clear();
    overrun = 0;
    set_keyboard_source(feed_key);
}

// Keys of a text typed as it is.
inline keys typed(const std::string &text)
{
    keys k;
    for (unsigned char c : text)
        k.push_back(c);
    return k;
}

inline keys operator+(keys a, const keys &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The last screen that showed `text`, or nullptr.
inline const shot *last_showing(const std::string &text)
{
    for (size_t i = shots.size(); i-- > 0;)
        if (shots[i].shows(text))
            return &shots[i];
    return nullptr;
}

// Screens that showed the text, counted where it first appears after one
// that did not (one error box per refusal).
inline int times_shown(const std::string &text)
{
    int n = 0;
    bool was = false;
    for (const shot &s : shots) {
        bool is = s.shows(text);
        if (is && !was)
            ++n;
        was = is;
    }
    return n;
}

// The editor's screen as the fixture sets it up: 80 x 25, defaults, the
// session windows laid out, the working copy taken from `cfg`.
class editor_screen : public ::testing::Test {
protected:
    void SetUp() override
    {
        set_up_sessions();
        program_start_time = 0;
        std::memcpy(&cfg_work, &cfg, sizeof cfg);
    }
    void TearDown() override { set_keyboard_source(nullptr); }
};

} // namespace editor_test
