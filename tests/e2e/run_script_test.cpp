// The README's door and its first session, exactly as the README tells it:
// ./run in an empty station directory builds the programs, opens the editor
// on the new configuration (the call sign is set and saved), and starts the
// station with the demonstration station beside it; the demo's beacon is
// heard, Alt-J and its letter connect, \\HELP and \\DIR answer, a mail is
// left, Alt-D and Alt-X end everything. Then the demo also ends when the
// terminal hangs up or ./run gets SIGTERM, and the checkout is left as it was.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>

#include "e2e/e2e_support.h"
#include "support/test_support.h"

namespace {

const std::vector<std::string> TERM_ENV = {"TERM=tmux-256color", "LANG=C.UTF-8"};
constexpr int INPUT_ROW = 25;

std::string checkout_status()
{
    run_result r = run_program({"git", "-C", VELMORIX_SOURCE_DIR, "status", "--porcelain"}, VELMORIX_SOURCE_DIR);
    return r.out;
}

// The stations on a channel, as velmorix-channel lists them.
std::string stations_on(const std::string &channel)
{
    return run_program({VELMORIX_CHANNEL_BINARY, channel}, "/").out;
}

// Waits (bounded) until the channel lists exactly `n` stations.
bool wait_stations(const std::string &channel, int n, int timeout_ms = ANSWER_WAIT_MS)
{
    return wait_until(
        [&] {
            std::string listed = stations_on(channel);
            int count = 0;
            for (size_t at = listed.find("slot "); at != std::string::npos; at = listed.find("slot ", at + 1))
                ++count;
            return count == n;
        },
        timeout_ms, 200);
}

// Types a line and presses Enter.
void line(tmux_session &t, const std::string &text)
{
    t.type(text);
    t.keys({"Enter"});
}

// ./run in station directory `home` in a fresh terminal; its exit status
// goes to home/status.
void start_run(tmux_session &t, const std::string &home)
{
    std::string cmd = "sh -c " + sh_quote(std::string(VELMORIX_SOURCE_DIR) + "/run; echo $? > " +
                                          sh_quote(home + "/status") + "; sleep 0.3");
    std::vector<std::string> env = TERM_ENV;
    env.push_back("VELMORIX_HOME=" + home);
    t.start(cmd, env);
}

} // namespace

TEST(RunScript, TheFirstSessionAsTheReadmeTellsIt)
{
    // A station directory whose path holds " #": the demo's drive C must
    // still be its own files, not whatever a cut line would name.
    scratch_dir top;
    std::string home = top.file("my #radio");
    ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
    auto station_file = [&](const std::string &name) { return home + "/" + name; };
    std::string channel = unique_channel();
    write_file_text(station_file("VELMORIX.INI"), "channel = " + channel + " # the test's own\n");
    std::string git_before = checkout_status();
    tmux_session t(80, 25);
    start_run(t, home);

    // 1. The editor on the new configuration: G, the call sign, Esc, Y.
    ASSERT_TRUE(t.wait_for("Enter choice (A-U), or [Esc] to exit.", 480000)) << t.capture();
    t.type("G");
    ASSERT_TRUE(t.wait_for("Enter call sign :")) << t.capture();
    line(t, "N0NEW");
    ASSERT_TRUE(t.wait_for("N0NEW")) << t.capture();
    t.keys({"Escape"});
    ASSERT_TRUE(t.wait_for("Save changes? [Y/N]")) << t.capture();
    t.type("Y");
    ASSERT_TRUE(t.wait_for("Press [Enter] to start, [Alt-O] to configure, or [Esc] to exit.")) << t.capture();
    // The message is longer than a row here: compared without its blanks
    // and line breaks.
    auto squeezed = [](std::string text) {
        std::erase_if(text, [](char c) { return c == ' ' || c == '\n'; });
        return text;
    };
    EXPECT_NE(squeezed(t.capture()).find(squeezed("Config file " + home + "/VELMORIX.CFG doesn't exist.  CREATING.  OK.")),
              std::string::npos)
        << t.capture();
    t.keys({"Enter"});
    ASSERT_TRUE(t.wait_for("N0NEW")) << t.capture();
    EXPECT_TRUE(wait_stations(channel, 2)) << stations_on(channel);

    // 2. The demo's beacon in the monitor.
    ASSERT_TRUE(t.wait_for("VMDEMO>BEACON", AIR_WAIT_MS)) << t.capture();

    // 3. Alt-J, its letter, Enter: connected and greeted.
    t.keys({"M-j"});
    ASSERT_TRUE(t.wait_for(" A) VMDEMO")) << t.capture();
    t.type("a");
    ASSERT_TRUE(t.wait_in_row(INPUT_ROW, "Connect to: VMDEMO")) << t.capture();
    t.keys({"Enter"});
    ASSERT_TRUE(t.wait_for("***** CONNECTED to VMDEMO", AIR_WAIT_MS)) << t.capture();
    ASSERT_TRUE(t.wait_for("Welcome to VMDEMO", AIR_WAIT_MS)) << t.capture();

    // 4. \\HELP and \\DIR.
    line(t, "\\\\HELP");
    EXPECT_TRUE(t.wait_for("Available Velmorix remote commands", AIR_WAIT_MS)) << t.capture();
    EXPECT_TRUE(t.wait_for("Note: The DIR and TYPE commands", AIR_WAIT_MS)) << t.capture();
    line(t, "\\\\DIR");
    EXPECT_TRUE(t.wait_for("ABOUT.TXT", AIR_WAIT_MS)) << t.capture();
    EXPECT_TRUE(t.wait_for("bytes free on disk.", AIR_WAIT_MS)) << t.capture();

    // 5. A mail, found in the demo's VM_MAIL.000.
    line(t, "\\\\M");
    ASSERT_TRUE(t.wait_for(">> Data being captured to VM_MAIL.000.", AIR_WAIT_MS)) << t.capture();
    // The line goes out in a frame of its own before the command: a
    // listener on the channel sees it go.
    {
        logged_process frames(top, "frames", VELMORIX_CHANNEL_BINARY, {channel, "--frames"});
        wait_for_stations(channel, 3);
        line(t, "Hello from the first session");
        EXPECT_TRUE(frames.wait_out("Hello from the first session")) << frames.out();
    }
    line(t, "\\\\M");
    EXPECT_TRUE(t.wait_for(">> THANK YOU.  Closed mail - saved as VM_MAIL.000.", AIR_WAIT_MS)) << t.capture();
    EXPECT_EQ(file_contents(station_file("demo/VM_MAIL.000")), "Hello from the first session\n");

    // 6. Alt-D, Y; Alt-X, Y: everything ends.
    t.keys({"M-d"});
    ASSERT_TRUE(t.wait_for("Are you sure you wish to DISCONNECT?")) << t.capture();
    line(t, "y");
    ASSERT_TRUE(t.wait_for("***** DISCONNECTED from VMDEMO", AIR_WAIT_MS)) << t.capture();
    t.keys({"M-x"});
    ASSERT_TRUE(t.wait_for("Are you sure you wish to EXIT VELMORIX? [Y/N] :")) << t.capture();
    line(t, "y");
    ASSERT_EQ(t.wait_exit(), 0);
    EXPECT_EQ(file_contents(station_file("status")), "0\n");
    EXPECT_TRUE(wait_stations(channel, 0)) << "the demo ended with the station: " << stations_on(channel);
    EXPECT_EQ(checkout_status(), git_before) << "./run wrote nothing into the checkout";
}

TEST(RunScript, TheDemoEndsWhenTheTerminalHangsUpOrRunIsTerminated)
{
    for (bool hang_up : {true, false}) {
        scratch_dir dir;
        std::string channel = unique_channel();
        write_file_text(dir.file("VELMORIX.INI"), "channel = " + channel + "\n");
        run_program({VELMORIX_CFG_BINARY, "set", dir.file("VELMORIX.CFG"), "mycall=N0RUN"}, dir.path);
        {
            tmux_session t(80, 25);
            start_run(t, dir.path);
            ASSERT_TRUE(t.wait_for("Press [Enter] to start", 480000)) << t.capture();
            ASSERT_TRUE(wait_stations(channel, 2)) << stations_on(channel);
            if (hang_up) {
                t.tmux({"kill-server"});
            } else {
                int run_pid = t.child_pid();  // sh -c ... runs ./run
                ASSERT_GT(run_pid, 0);
                kill(run_pid, SIGTERM);
                EXPECT_GE(t.wait_exit(), 0);
                EXPECT_EQ(file_contents(dir.file("status")), "143\n");
            }
        }
        EXPECT_TRUE(wait_stations(channel, 0)) << (hang_up ? "hang-up" : "SIGTERM") << ": " << stations_on(channel);
    }
}
