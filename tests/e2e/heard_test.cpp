// Heard-list screens on a running station: B's datagrams fill A's lists
// while A's screen is open, a letter types the connect command, Esc types
// nothing, and the clear dialog empties both lists.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_support.h"
#include "support/test_support.h"

namespace {

const std::vector<std::string> TERM_ENV = {"TERM=tmux-256color", "LANG=C.UTF-8", "SHELL=/bin/sh"};
constexpr int INPUT_ROW = 25, FOOTER_ROW = 25;

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::string make_dir(const std::string &path)
{
    std::filesystem::create_directory(path);
    return path;
}

bool wait_in_row(tmux_session &t, int row, const std::string &text, int timeout_ms = 8000)
{
    for (int waited = 0; waited < timeout_ms; waited += 50) {
        if (screen_row(t.capture(), row).find(text) != std::string::npos)
            return true;
        pause_ms(50);
    }
    return false;
}

// Two one-session stations on a channel of their own.
struct heard_pair {
    scratch_dir root;
    std::string channel = unique_channel();
    test_station a{make_dir(root.file("a")), channel, {"mycall=N0AAA", "n_sessions=1"}};
    test_station b{make_dir(root.file("b")), channel, {"mycall=N0BBB", "n_sessions=1"}};
    tmux_session ta, tb;

    heard_pair()
    {
        tb.start(b.command(), TERM_ENV);
        tb.wait_for("║ N0BBB");
        ta.start(a.command(), TERM_ENV);
        ta.wait_for("║ N0AAA");
    }

    // B sends a datagram (a UI frame) along `path`.
    bool datagram(const std::string &path, const std::string &text)
    {
        tb.keys({"M-m"});
        if (!wait_in_row(tb, INPUT_ROW, "Message Path : "))
            return false;
        tb.type(path);
        tb.keys({"Enter"});
        if (!wait_in_row(tb, INPUT_ROW, "Message : "))
            return false;
        tb.type(text);
        tb.keys({"Enter"});
        return true;
    }
};

} // namespace

TEST(Heard, ScreensFollowTheChannelAndTypeTheConnectCommand)
{
    heard_pair p;

    // Nothing heard: the clear dialog does not open; the stations screen says so.
    p.ta.keys({"M-e"});
    pause_ms(500);
    EXPECT_EQ(p.ta.capture().find("Clear Nodes"), std::string::npos) << p.ta.capture();
    p.ta.keys({"M-j"});
    ASSERT_TRUE(p.ta.wait_for("Stations Recently Heard (* = Direct)")) << p.ta.capture();
    EXPECT_TRUE(p.ta.wait_for("None heard"));
    EXPECT_TRUE(wait_in_row(p.ta, FOOTER_ROW, "Press letter to connect to or [Esc] to exit.")) << p.ta.capture();
    p.ta.type("a");

    // A frame from B shows in the open screen without a key.
    ASSERT_TRUE(p.datagram("CQ", "hello all"));
    EXPECT_TRUE(wait_in_row(p.ta, 5, " A) N0BBB    *  ", 15000)) << p.ta.capture();
    EXPECT_TRUE(p.ta.capture().find("Text") != std::string::npos);

    // A lower-case letter closes the screen and types the connect command.
    p.ta.type("a");
    EXPECT_TRUE(wait_in_row(p.ta, INPUT_ROW, "Connect to: N0BBB")) << p.ta.capture();
    p.ta.keys({"Escape"});
    EXPECT_TRUE(p.ta.wait_for("║ N0AAA"));

    // A node beacon goes to the nodes list, listed by its name.
    ASSERT_TRUE(p.datagram("ID", "BASE:N0BBB/N"));
    pause_ms(2500);
    p.ta.keys({"M-n"});
    ASSERT_TRUE(p.ta.wait_for("Nodes Recently Heard (* = Direct)")) << p.ta.capture();
    EXPECT_TRUE(wait_in_row(p.ta, 5, " A) BASE:N0BB*    N0BBB", 15000)) << p.ta.capture();
    p.ta.type("A");
    EXPECT_TRUE(wait_in_row(p.ta, INPUT_ROW, "Connect to: BASE:N0BB")) << p.ta.capture();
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
    ASSERT_TRUE(p.datagram("CQ", "again"));
    EXPECT_TRUE(wait_in_row(p.ta, 5, " A) N0BBB    *  ", 15000)) << p.ta.capture();
    p.ta.keys({"Escape"});
    p.ta.keys({"M-n"});
    EXPECT_TRUE(p.ta.wait_for("None heard")) << p.ta.capture();
    p.ta.keys({"Escape"});
}
