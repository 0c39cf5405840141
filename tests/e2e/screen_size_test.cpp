// The screen at the terminal's size: a terminal of 80 x 24 carries the
// layout and a session with one row less for the session windows, and a
// running station lays its screen out again whenever the terminal is made
// smaller or larger, the typed line staying on the input line.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "support/test_support.h"

namespace {

const std::vector<std::string> TERM_ENV = {"TERM=tmux-256color", "LANG=C.UTF-8"};

// Where the layout of two sessions puts its rows for a screen height: the
// status lines of sessions 0 and 1 (output windows of L rows above each).
struct layout_rows {
    int rows;
    int status_0, status_1;
    int input() const { return rows; }
};

// (rows - 3) / 2 rows per window, as start-up lays them out.
layout_rows two_sessions(int rows)
{
    int lines = (rows - 3) / 2;
    return {rows, lines + 1, 2 * lines + 2};
}

// A station N0AAA in its own terminal and N0BBB to talk to, both with two
// sessions, on a channel of the test's own.
struct two_stations {
    scratch_dir root;
    std::string channel = unique_channel();
    test_station a, b;
    tmux_session ta, tb;

    two_stations(int a_columns, int a_rows)
        : a(make_dir(root.file("a")), channel, {"mycall=N0AAA", "n_sessions=2"}),
          b(make_dir(root.file("b")), channel, {"mycall=N0BBB", "n_sessions=2"}),
          ta(a_columns, a_rows), tb(80, 25)
    {
        tb.start(b.command(), TERM_ENV);
        tb.wait_for("N0BBB-1");
        ta.start(a.command(), TERM_ENV);
    }
    static std::string make_dir(const std::string &path)
    {
        std::filesystem::create_directory(path);
        return path;
    }
    // A connects its session 0 to B; both say so.
    bool connect()
    {
        ta.keys({"M-c"});
        return ta.answer("Connect to: ", "N0BBB") && ta.wait_for("***** CONNECTED to N0BBB") &&
               tb.wait_for("***** CONNECTED to N0AAA");
    }
};

// The character (UTF-8) at a 1-based column of a captured row, or "".
std::string char_at(const std::string &row, int column)
{
    int at = 0;
    for (size_t i = 0; i < row.size(); ++i) {
        if ((static_cast<unsigned char>(row[i]) & 0xC0) == 0x80)
            continue;
        if (++at == column) {
            size_t end = i + 1;
            while (end < row.size() && (static_cast<unsigned char>(row[end]) & 0xC0) == 0x80)
                ++end;
            return row.substr(i, end - i);
        }
    }
    return "";
}

// The status lines and the input line of A are where the layout for `rows`
// puts them, as wide as the screen.
void expect_layout(tmux_session &t, const layout_rows &l, int columns, const std::string &typed)
{
    SCOPED_TRACE(std::to_string(columns) + " x " + std::to_string(l.rows));
    EXPECT_TRUE(t.wait_in_row(l.status_0, "Keyboard")) << t.capture();
    EXPECT_TRUE(t.wait_in_row(l.status_0, "N0AAA ")) << t.capture();
    EXPECT_TRUE(t.wait_in_row(l.status_1, "N0AAA-1")) << t.capture();
    std::string screen = t.capture();
    EXPECT_TRUE(screen_row(screen, l.input()).starts_with(typed)) << screen;
    // The right-hand bar of each status line sits 7 columns from the edge.
    for (int row : {l.status_0, l.status_1})
        EXPECT_EQ(char_at(screen_row(screen, row), columns - 7), "\u2551") << screen_row(screen, row);
}

} // namespace

TEST(ScreenSize, An80x24TerminalCarriesTheLayoutAndASession)
{
    two_stations s(80, 24);
    ASSERT_TRUE(s.ta.wait_for("N0AAA-1")) << s.ta.capture();
    expect_layout(s.ta, two_sessions(24), 80, "");
    // One row less for the session windows: 10 rows each, the filler in row 23.
    EXPECT_NE(screen_row(s.ta.capture(), 23).find("\u2591"), std::string::npos) << s.ta.capture();

    ASSERT_TRUE(s.connect()) << s.ta.capture();
    s.ta.type("hello from 24 rows");
    s.ta.keys({"Enter"});
    EXPECT_TRUE(s.tb.wait_in_rows(1, 11, "hello from 24 rows", AIR_WAIT_MS)) << s.tb.capture();
    s.tb.type("answer to 24 rows");
    s.tb.keys({"Enter"});
    EXPECT_TRUE(s.ta.wait_in_rows(1, 10, "answer to 24 rows", AIR_WAIT_MS)) << s.ta.capture();
}

TEST(ScreenSize, ResizingLaysTheScreenOutAgain)
{
    two_stations s(80, 25);
    ASSERT_TRUE(s.ta.wait_for("N0AAA-1")) << s.ta.capture();
    ASSERT_TRUE(s.connect()) << s.ta.capture();
    s.ta.type("typed ");
    ASSERT_TRUE(s.ta.wait_in_row(25, "typed")) << s.ta.capture();

    // Smaller, larger (the 43- and 50-row layouts), wider, and back; the
    // typed line stays, and the session window still shows the connection.
    const struct {
        int columns, rows;
    } sizes[] = {{80, 24}, {80, 43}, {100, 50}, {132, 30}, {80, 25}};
    for (const auto &size : sizes) {
        s.ta.tmux({"resize-window", "-x", std::to_string(size.columns), "-y", std::to_string(size.rows)});
        layout_rows l = two_sessions(size.rows);
        expect_layout(s.ta, l, size.columns, "typed");
        EXPECT_TRUE(s.ta.wait_in_rows(1, l.status_0 - 1, "***** CONNECTED to N0BBB")) << s.ta.capture();
    }
    // A terminal smaller than the screen shows what fits; made large again,
    // the layout is whole.
    s.ta.tmux({"resize-window", "-x", "60", "-y", "20"});
    pause_ms(300);
    EXPECT_FALSE(s.ta.pane_dead());
    s.ta.tmux({"resize-window", "-x", "80", "-y", "24"});
    expect_layout(s.ta, two_sessions(24), 80, "typed");
    EXPECT_TRUE(s.ta.wait_in_rows(1, 10, "***** CONNECTED to N0BBB")) << s.ta.capture();

    // Typing goes on where the line stood.
    s.ta.type("after resizing");
    s.ta.keys({"Enter"});
    EXPECT_TRUE(s.tb.wait_in_rows(1, 11, "typed after resizing", AIR_WAIT_MS)) << s.tb.capture();
}
