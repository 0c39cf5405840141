// One Velmorix per station directory: a second start there is refused on
// the screen and on standard error, naming the running one and the way to
// a second station, which then works; a station killed outright leaves
// nothing that keeps the next start out.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "e2e/e2e_support.h"
#include "support/test_support.h"

namespace {

const std::vector<std::string> TERM_ENV = {"TERM=tmux-256color", "LANG=C.UTF-8", "VELMORIX_HOME="};

// Velmorix /A in `dir` with standard error and the exit status in files of
// `out`, and a pause so that the screen can be read after the end.
std::string start_in(const std::string &dir, const scratch_dir &out)
{
    return "sh -c " + sh_quote("cd " + sh_quote(dir) + "; " + sh_quote(VELMORIX_BINARY) + " /A 2>" +
                               sh_quote(out.file("err")) + "; echo $? > " + sh_quote(out.file("status")) +
                               "; sleep 0.3");
}

} // namespace

TEST(StationDirectory, SecondStartIsRefusedAndAKilledStationBlocksNothing)
{
    scratch_dir dir;
    std::string channel = unique_channel();
    test_station st(dir.path, channel, {"mycall=N0ONE"});
    tmux_session first(80, 25);
    first.start(st.command(), TERM_ENV);
    ASSERT_TRUE(first.wait_for("Keyboard")) << first.capture();
    int pid = first.pane_pid();
    ASSERT_GT(pid, 0);

    // The second start says why on the screen until a key, then on stderr.
    scratch_dir second_out;
    tmux_session second(80, 25);
    second.start(start_in(dir.path, second_out), TERM_ENV);
    std::string held = "The station directory " + std::filesystem::canonical(dir.path).string() +
                       " is in use by process " + std::to_string(pid) + " (velmorix).";
    std::string how = "    VELMORIX_HOME=DIR ./run    (or VELMORIX_HOME=DIR velmorix)";
    std::string screen;
    ASSERT_TRUE(second.wait_for("Press [Esc] to exit.", ANSWER_WAIT_MS, &screen)) << second.capture();
    std::string flat;
    for (char c : screen)
        if (c != '\n')
            flat += c;
    EXPECT_NE(flat.find(held), std::string::npos) << screen;
    EXPECT_NE(screen.find(how), std::string::npos) << screen;
    second.keys({"Escape"});
    ASSERT_EQ(second.wait_exit(), 0);
    EXPECT_EQ(file_contents(second_out.file("status")), "255\n");
    EXPECT_EQ(file_contents(second_out.file("err")),
              held + "\nTo start a second station, give it a directory of its own:\n" + how + "\n");
    EXPECT_FALSE(first.pane_dead()) << "the first station runs on";
    wait_for_stations(channel, 1);

    // What the message advises: a directory of its own, from the same place.
    scratch_dir other;
    test_station st2(other.path, channel, {"mycall=N0TWO"});
    tmux_session beside(80, 25);
    beside.start("sh -c " + sh_quote("cd " + sh_quote(dir.path) + " && exec " + sh_quote(VELMORIX_BINARY) + " /A"),
                 {"TERM=tmux-256color", "LANG=C.UTF-8", "VELMORIX_HOME=" + other.path});
    ASSERT_TRUE(beside.wait_for("N0TWO")) << beside.capture();
    wait_for_stations(channel, 2);

    // Killed outright, the first leaves its lock file but no lock.
    kill(pid, SIGKILL);
    ASSERT_TRUE(wait_until([&] { return first.pane_dead(); }, ANSWER_WAIT_MS, 50));
    EXPECT_TRUE(file_exists(dir.file("VELMORIX.LCK")));
    tmux_session again(80, 25);
    again.start(st.command(), TERM_ENV);
    EXPECT_TRUE(again.wait_for("N0ONE")) << again.capture();
    EXPECT_EQ(file_contents(dir.file("VELMORIX.LCK")), std::to_string(again.pane_pid()) + "\n");
}
