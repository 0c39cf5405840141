// The information screens on a running station in a real terminal: Alt-S,
// Alt-H and Alt-A each open their screen over the session layout, and any
// key puts the layout back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "support/test_support.h"

namespace {

const std::vector<std::string> TERM_ENV = {"TERM=tmux-256color", "LANG=C.UTF-8", "SHELL=/bin/sh"};

} // namespace

TEST(Screens, StatusHelpAndAboutOpenAndCloseOnAKey)
{
    scratch_dir dir;
    test_station station(dir.path, unique_channel(), {"mycall=N0SCR"});
    tmux_session t(80, 25);
    t.start(station.command(), TERM_ENV);
    ASSERT_TRUE(t.wait_for("Keyboard")) << t.capture();

    struct screen_case {
        const char *key;
        const char *title;   // on the screen while it is open
        const char *line;    // a line of its content
        const char *closer;  // the key that closes it
    } cases[] = {
        {"M-s", "Velmorix Status", "of which were digipeated frames.", "x"},
        {"M-h", "Velmorix Help", "For start-up options, run VELMORIX /?", "Escape"},
        {"M-a", "Velmorix is a full-screen packet-radio terminal", "Reporting a problem", "F10"},
    };
    for (const screen_case &c : cases) {
        SCOPED_TRACE(c.key);
        t.keys({c.key});
        std::string screen;
        ASSERT_TRUE(t.wait_for(c.line, ANSWER_WAIT_MS, &screen)) << t.capture();
        // The screen may be caught half drawn: its bottom row comes last.
        ASSERT_TRUE(t.wait_for("Press [Esc] to exit.", ANSWER_WAIT_MS, &screen)) << t.capture();
        EXPECT_NE(screen.find(c.title), std::string::npos) << screen;
        EXPECT_EQ(screen_row(screen, 25), std::string(30, ' ') + "Press [Esc] to exit.");
        EXPECT_EQ(screen.find("Keyboard"), std::string::npos) << "the layout is covered";
        t.keys({c.closer});
        ASSERT_TRUE(t.wait_for("Keyboard", ANSWER_WAIT_MS, &screen)) << t.capture();
        EXPECT_EQ(screen.find(c.title), std::string::npos) << screen;
    }
    EXPECT_FALSE(t.pane_dead());
}
