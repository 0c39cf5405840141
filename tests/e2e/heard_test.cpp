// Heard-list screens on a running station: frames put on the channel fill
// its lists while a screen is open, a letter types the connect command, Esc types
// nothing, and the clear dialog empties both lists.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "support/test_support.h"

namespace {

const std::vector<std::string> TERM_ENV = {"TERM=tmux-256color", "LANG=C.UTF-8", "SHELL=/bin/sh"};
constexpr int INPUT_ROW = 25, FOOTER_ROW = 25;

// A one-session station on a channel of its own; the frames it hears are
// sent by the channel tool.
struct heard_station {
    scratch_dir root;
    std::string channel = unique_channel();
    test_station a{root.path, channel, {"mycall=N0AAA", "n_sessions=1"}};
    tmux_session ta;

    heard_station()
    {
        ta.start(a.command(), TERM_ENV);
        ta.wait_for("║ N0AAA");
    }

    // Puts one frame on the channel ("SRC>DST[,DIGI[*]...]:<UI>TEXT").
    bool send(const std::string &frame) { return channel_tool({channel, "--flags", "20", "--send", frame}) == 0; }
};

// Today's weekday as the list writes it ("Thu"): the station keeps local time.
std::string weekday_now()
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char day[8];
    std::strftime(day, sizeof day, "%a", &local);
    return day;
}

} // namespace

TEST(Heard, ScreensFollowTheChannelAndTypeTheConnectCommand)
{
    heard_station p;

    // Nothing heard: the clear dialog does not open; the stations screen says so.
    p.ta.keys({"M-e"});
    pause_ms(500);
    EXPECT_EQ(p.ta.capture().find("Clear Nodes"), std::string::npos) << p.ta.capture();
    p.ta.keys({"M-j"});
    ASSERT_TRUE(p.ta.wait_for("Stations Recently Heard (* = Direct)")) << p.ta.capture();
    EXPECT_TRUE(p.ta.wait_for("None heard"));
    EXPECT_TRUE(p.ta.wait_in_row(FOOTER_ROW, "Press letter to connect to or [Esc] to exit.")) << p.ta.capture();
    p.ta.type("a");

    // A frame heard through two digipeaters shows in the open screen without a key.
    ASSERT_TRUE(p.send("N0BBB>CQ,D1*,D2*:<UI>hello all"));
    EXPECT_TRUE(p.ta.wait_in_row(5, " A) N0BBB       " + weekday_now(), AIR_WAIT_MS)) << p.ta.capture();
    EXPECT_TRUE(p.ta.capture().find("Text") != std::string::npos);

    // A lower-case letter closes the screen and types the connect command,
    // the digipeaters in reverse order.
    p.ta.type("a");
    EXPECT_TRUE(p.ta.wait_in_row(INPUT_ROW, "Connect to: N0BBB V D2 D1")) << p.ta.capture();
    p.ta.keys({"Escape"});
    EXPECT_TRUE(p.ta.wait_for("║ N0AAA"));

    // A node beacon goes to the nodes list, listed by its name.
    ASSERT_TRUE(p.send("N0BBB>ID:<UI>BASE:N0BBB/N"));
    p.ta.keys({"M-n"});
    ASSERT_TRUE(p.ta.wait_for("Nodes Recently Heard (* = Direct)")) << p.ta.capture();
    EXPECT_TRUE(p.ta.wait_in_row(5, " A) BASE:N0BB*    N0BBB", AIR_WAIT_MS)) << p.ta.capture();
    p.ta.type("A");
    EXPECT_TRUE(p.ta.wait_in_row(INPUT_ROW, "Connect to: BASE:N0BB")) << p.ta.capture();
    p.ta.keys({"Escape"});

    // Esc leaves a screen and types nothing.
    p.ta.keys({"M-j"});
    ASSERT_TRUE(p.ta.wait_for("Stations Recently Heard"));
    p.ta.keys({"Escape"});
    EXPECT_TRUE(p.ta.wait_for("║ N0AAA"));
    pause_ms(500);
    EXPECT_EQ(screen_row(p.ta.capture(), INPUT_ROW).find("Connect to"), std::string::npos) << p.ta.capture();

    // The clear dialog counts both lists; Y empties them, and the next
    // station heard is A again.
    p.ta.keys({"M-e"});
    ASSERT_TRUE(p.ta.wait_for("Clear Nodes and Stations Heard Lists")) << p.ta.capture();
    EXPECT_TRUE(p.ta.wait_for("There are 1 stations and 1 nodes in the lists."));
    EXPECT_TRUE(p.ta.wait_for("Are you sure you want to clear the lists? [Y/N] :"));
    p.ta.type("n");
    pause_ms(300);
    p.ta.keys({"M-e"});
    ASSERT_TRUE(p.ta.wait_for("There are 1 stations and 1 nodes in the lists.")) << "N kept the lists";
    p.ta.type("Y");
    pause_ms(300);
    p.ta.keys({"M-j"});
    EXPECT_TRUE(p.ta.wait_for("None heard")) << p.ta.capture();
    ASSERT_TRUE(p.send("N0CCC>CQ:<UI>again"));
    EXPECT_TRUE(p.ta.wait_in_row(5, " A) N0CCC    *  ", AIR_WAIT_MS)) << p.ta.capture();
    p.ta.keys({"Escape"});
    p.ta.keys({"M-n"});
    EXPECT_TRUE(p.ta.wait_for("None heard")) << p.ta.capture();
    p.ta.keys({"Escape"});
}
