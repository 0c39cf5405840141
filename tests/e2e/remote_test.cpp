// Remote services between two stations, each Velmorix in a terminal of its
// own on one simulated channel: A connects to B and asks for B's help,
// version, time and heard lists, leaves mail in B's mailbox, reads a file
// of B's drive C; B's operator watches the remote help screen meanwhile,
// and a B that allows no remote commands answers only BYE.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "support/test_support.h"

namespace {

const std::vector<std::string> TERM_ENV = {"TERM=tmux-256color", "LANG=C.UTF-8", "SHELL=/bin/sh"};

// One session on an 80 x 50 terminal: the output window is rows 1-48.
constexpr int COLS = 80, ROWS = 50, WINDOW_ROWS = 48;

const char *const HELP_REPLY =
    "Available Velmorix remote commands (all must be proceeded with \\\\):\n"
    "\n"
    "? or HELP     - Displays this help data.\n"
    "J or STATIONS - Displays the most recently heard stations.\n"
    "N or NODES    - Displays the most recently heard nodes.\n"
    "M or MAIL     - Data received gets saved into mailbox file VM_MAIL.???.\n"
    "V or VERSION  - Displays the version of Velmorix running.\n"
    "B or BYE      - Causes a remote disconnect.\n"
    "TIME          - Displays the current time and date.\n"
    "DIR           - Displays the disk's directory.\n"
    "TYPE          - Sends a (text) file, just as DOS's type command.\n"
    "\n"
    "Note: The DIR and TYPE commands accept paths and file spec's just like DOS.\n";

std::string make_dir(const std::string &path)
{
    std::filesystem::create_directory(path);
    return path;
}

// Lines without their trailing blanks, and no empty lines at the end.
std::string trimmed_lines(const std::string &text)
{
    std::istringstream in(text);
    std::string out;
    for (std::string line; std::getline(in, line);) {
        line.erase(line.find_last_not_of(' ') + 1);
        out += line + "\n";
    }
    while (out.size() >= 2 && out.compare(out.size() - 2, 2, "\n\n") == 0)
        out.pop_back();
    return out;
}

// The session window's text as trimmed lines.
std::string window_text(tmux_session &t) { return trimmed_lines(screen_rows(t.capture(), 1, WINDOW_ROWS)); }

bool ends_with(const std::string &text, const std::string &tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Waits (bounded) until the session window ends with `tail`: mostly an
// answer over the air. The window text.
std::string wait_window_tail(tmux_session &t, const std::string &tail, int timeout_ms = AIR_WAIT_MS)
{
    std::string want = trimmed_lines(tail), text;
    wait_until(
        [&] {
            text = window_text(t);
            return ends_with(text, want);
        },
        timeout_ms, 100);
    return text;
}

// Two one-session stations: A (N0AAA) and B (N0BBB) on a channel of their own.
struct remote_pair {
    scratch_dir root;
    std::string channel = unique_channel();
    test_station a, b;
    tmux_session ta{COLS, ROWS}, tb{COLS, ROWS};

    explicit remote_pair(const std::vector<std::string> &b_fields = {})
        : a(make_dir(root.file("a")), channel, {"mycall=N0AAA", "n_sessions=1"}),
          b(make_dir(root.file("b")), channel, fields("N0BBB", b_fields))
    {
        tb.start(b.command(), TERM_ENV);
        tb.wait_for("║ N0BBB");
        ta.start(a.command(), TERM_ENV);
        ta.wait_for("║ N0AAA");
    }

    static std::vector<std::string> fields(const std::string &call, std::vector<std::string> more)
    {
        more.insert(more.begin(), {"mycall=" + call, "n_sessions=1"});
        return more;
    }

    std::string b_file(const std::string &name) const { return b.dir + "/" + name; }

    // A connects to B; both windows say so (once more than they did: an
    // earlier connection's notice may still be on the screen), and B's
    // welcome is in: A handles keys while it is still on the air, so a line
    // typed at once would come before it.
    bool connect()
    {
        int a_before = notices(ta, "***** CONNECTED to N0BBB"), b_before = notices(tb, "***** CONNECTED to N0AAA");
        ta.keys({"M-c"});
        if (!ta.wait_for("Connect to: "))
            return false;
        ta.type("N0BBB");
        ta.keys({"Enter"});
        const std::string welcomed = "***** CONNECTED to N0BBB\nWelcome.\n";
        return wait_until([&] { return notices(ta, "***** CONNECTED to N0BBB") > a_before; }, AIR_WAIT_MS) &&
               wait_until([&] { return notices(tb, "***** CONNECTED to N0AAA") > b_before; }, AIR_WAIT_MS) &&
               ends_with(wait_window_tail(ta, welcomed), trimmed_lines(welcomed));
    }

    // How often the screen shows `notice`.
    static int notices(tmux_session &t, const std::string &notice)
    {
        std::string screen = t.capture();
        int n = 0;
        for (size_t at = screen.find(notice); at != std::string::npos; at = screen.find(notice, at + 1))
            ++n;
        return n;
    }

    // A disconnects with Alt-D and confirms.
    bool disconnect()
    {
        ta.keys({"M-d"});
        if (!ta.wait_for("Are you sure you wish to DISCONNECT?"))
            return false;
        ta.type("y");
        ta.keys({"Enter"});
        return ta.wait_for("***** DISCONNECTED from N0BBB", AIR_WAIT_MS);
    }

    // A sends a line; A's window then ends with the line and `reply`.
    ::testing::AssertionResult ask(const std::string &line, const std::string &reply, int timeout_ms = AIR_WAIT_MS)
    {
        ta.type(line);
        ta.keys({"Enter"});
        std::string want = line + "\n" + reply;
        std::string text = wait_window_tail(ta, want, timeout_ms);
        if (ends_with(text, trimmed_lines(want)))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "after " << line << " the window ends:\n"
                                             << text.substr(text.size() > 1500 ? text.size() - 1500 : 0)
                                             << "\nwanted:\n" << want;
    }
};

} // namespace

TEST(Remote, HelpVersionTimeListsFilesAndMailAcrossTheLink)
{
    remote_pair p;
    write_file_text(p.b_file("NOTE.TXT"), "A note on B's drive C.\r\n100% readable\n");
    ASSERT_TRUE(p.connect()) << p.ta.capture() << p.tb.capture();

    EXPECT_TRUE(p.ask("\\\\HELP", HELP_REPLY));
    EXPECT_TRUE(p.ask("\\\\?", HELP_REPLY));
    EXPECT_TRUE(p.ask("\\\\h", ">> Invalid command.\n"));
    EXPECT_TRUE(p.ask("\\\\V", ">> Velmorix version 1.7.\n"));
    const std::string time_line = ">> [A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} 20[0-9]{2}\n$";
    for (const char *command : {"\\\\TIME", "\\\\time,x"}) {
        // The reply to this command, right after it (the line before is the previous reply).
        std::string escaped = std::regex_replace(command, std::regex(R"([\\^$.|?*+()\[\]{}])"), R"(\$&)");
        std::regex reply(escaped + "\n" + time_line);
        p.ta.type(command);
        p.ta.keys({"Enter"});
        std::string text;
        wait_until(
            [&] {
                text = window_text(p.ta);
                return std::regex_search(text, reply);
            },
            AIR_WAIT_MS, 100);
        EXPECT_TRUE(std::regex_search(text, reply)) << command << "\n" << text;
    }

    // B has heard A (directly) and no node.
    p.ta.type("\\\\J");
    p.ta.keys({"Enter"});
    std::string lists = wait_window_tail(p.ta, "END OF LIST.\n");
    EXPECT_TRUE(std::regex_search(lists, std::regex("\\\\\\\\J\n    Station          Last Time       #Times   Bytes   Flags\n\n"
                                                    " A\\) N0AAA    \\*  [A-Z][a-z]{2} [A-Z][a-z]{2} [0-9]{2} "
                                                    "[0-9:]{8}  +[0-9]+  +[0-9]+   Text\n\nEND OF LIST.\n$")))
        << lists;
    EXPECT_TRUE(p.ask("\\\\N", "No nodes have been heard.\n"));

    EXPECT_TRUE(p.ask("\\\\TYPE note.txt", "\n>> Start-Of-File\nA note on B's drive C.\n100% readable\n\n>> End-Of-File\n"));
    EXPECT_TRUE(p.ask("\\\\TYPE ..\\..\\etc\\passwd", ">> Unable to access file ..\\..\\ETC\\PASSWD.\n"));

    // The mailbox: the lines between two MAIL commands land in VM_MAIL.000.
    EXPECT_TRUE(p.ask("\\\\M", ">> Data being captured to VM_MAIL.000.  Send \"\\\\M\" command again when done.\n"
                               ">> Mailbox will be closed on disconnect or if there is a 10 minute gap in data.\n"));
    p.ta.type("Hello mailbox");
    p.ta.keys({"Enter"});
    p.ta.type("second line with a % sign");
    p.ta.keys({"Enter"});
    // A command is a frame of its own only once the lines before it are out.
    ASSERT_TRUE(p.tb.wait_for("second line with a % sign", AIR_WAIT_MS)) << p.tb.capture();
    EXPECT_TRUE(p.ask("\\\\DIR", ">> Cannot issue remote commands while in mailbox.\n"));
    EXPECT_TRUE(p.ask("\\\\B", ">> Cannot issue remote commands while in mailbox.\n"));
    EXPECT_TRUE(p.ask("\\\\M", ">> THANK YOU.  Closed mail - saved as VM_MAIL.000.\n"));
    EXPECT_EQ(file_contents(p.b_file("VM_MAIL.000")), "Hello mailbox\nsecond line with a % sign\n");

    // A mailbox open at the disconnect closes without a word.
    EXPECT_TRUE(p.ask("\\\\MAIL", ">> Data being captured to VM_MAIL.001.  Send \"\\\\M\" command again when done.\n"
                                  ">> Mailbox will be closed on disconnect or if there is a 10 minute gap in data.\n"));
    p.ta.type("left open");
    p.ta.keys({"Enter"});
    EXPECT_TRUE(p.tb.wait_for("left open", AIR_WAIT_MS)) << p.tb.capture();
    ASSERT_TRUE(p.disconnect()) << p.ta.capture();
    EXPECT_TRUE(p.tb.wait_for("***** DISCONNECTED from N0AAA", AIR_WAIT_MS)) << p.tb.capture();
    EXPECT_EQ(file_contents(p.b_file("VM_MAIL.001")), "left open\n");
    EXPECT_EQ(p.tb.capture().find("saved as VM_MAIL.001"), std::string::npos) << p.tb.capture();

    // With every name taken there is no room.
    for (int i = 2; i < 100; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "VM_MAIL.%03d", i);
        write_file_text(p.b_file(name), "");
    }
    ASSERT_TRUE(p.connect()) << p.ta.capture();
    EXPECT_TRUE(p.ask("\\\\M", ">> Sorry - No room in mailbox!\n"));
    EXPECT_TRUE(p.ask("\\\\V", ">> Velmorix version 1.7.\n")) << "no mailbox holds the commands back";
}

TEST(Remote, OnlyByeWithoutRemoteCommandsAndTheHelpScreenKeepsServing)
{
    remote_pair p({"remote_commands_allowed=NO"});
    ASSERT_TRUE(p.connect()) << p.ta.capture() << p.tb.capture();

    // B's operator reads the help screen; B still answers meanwhile.
    p.tb.keys({"M-r"});
    ASSERT_TRUE(p.tb.wait_for("Velmorix Remote Commands")) << p.tb.capture();
    std::string help = p.tb.capture();
    EXPECT_NE(help.find("  ? or HELP     - Displays this help data."), std::string::npos) << help;
    EXPECT_NE(screen_row(help, ROWS).find("Press [Esc] to exit."), std::string::npos) << help;
    EXPECT_TRUE(p.ask("\\\\HELP", ">> Invalid command.\n"));
    EXPECT_TRUE(p.ask("\\\\V", ">> Invalid command.\n"));
    EXPECT_TRUE(p.ask("\\\\M", ">> Invalid command.\n"));
    EXPECT_NE(p.tb.capture().find("Velmorix Remote Commands"), std::string::npos) << "the screen stayed open";
    p.tb.keys({"Escape"});
    // Back on the session screen, with what arrived meanwhile.
    std::string back = wait_window_tail(p.tb, "\\\\M\n>> Invalid command.\n");
    EXPECT_TRUE(ends_with(back, "\\\\M\n>> Invalid command.\n")) << back;
    EXPECT_EQ(p.tb.capture().find("Velmorix Remote Commands"), std::string::npos);
    EXPECT_FALSE(file_exists(p.b_file("VM_MAIL.000")));

    p.ta.type("\\\\B");
    p.ta.keys({"Enter"});
    EXPECT_TRUE(p.ta.wait_for("***** DISCONNECTED from N0BBB", AIR_WAIT_MS)) << p.ta.capture();
    EXPECT_TRUE(p.tb.wait_for("***** DISCONNECTED from N0AAA", AIR_WAIT_MS)) << p.tb.capture();
}
