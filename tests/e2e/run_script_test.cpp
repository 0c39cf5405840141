// The README's door: ./run in an empty station directory builds the program,
// creates the configuration, opens the editor, then shows the start prompt,
// with the demonstration station beside it on the channel; Esc ends both
// with 0 and the checkout is left as it was.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "e2e/e2e_support.h"
#include "support/test_support.h"

namespace {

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

} // namespace

TEST(RunScript, StartsInAnEmptyStationDirectory)
{
    scratch_dir dir;
    std::string channel = unique_channel();
    write_file_text(dir.file("VELMORIX.INI"), "channel = " + channel + "\n");
    std::string git_before = checkout_status();
    tmux_session t(80, 25);
    std::string cmd = "sh -c " + sh_quote(std::string(VELMORIX_SOURCE_DIR) + "/run; echo $? > " +
                                          sh_quote(dir.file("status")) + "; sleep 0.3");
    t.start(cmd, {"TERM=tmux-256color", "LANG=C.UTF-8", "VELMORIX_HOME=" + dir.path});
    // The new configuration opens the editor first; Esc leaves it.
    ASSERT_TRUE(t.wait_for("Enter choice (A-U), or [Esc] to exit.", 380000)) << t.capture();
    t.keys({"Escape"});
    ASSERT_TRUE(t.wait_for("Press [Enter] to start, [Alt-O] to configure, or [Esc] to exit."))
        << t.capture();
    EXPECT_NE(t.capture().find("Config file " + dir.path + "/VELMORIX.CFG doesn't exist.  CREATING.  OK."),
              std::string::npos);
    // The demonstration station joined the channel too.
    std::string listed;
    for (int waited = 0; waited < 10000; waited += 200) {
        listed = stations_on(channel);
        if (listed.find("slot 1") != std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_NE(listed.find("slot 1"), std::string::npos) << listed;
    EXPECT_TRUE(file_exists(dir.file("demo/files/ABOUT.TXT")));
    t.keys({"Escape"});
    ASSERT_EQ(t.wait_exit(), 0);
    auto status = read_file_bytes(dir.file("status"));
    EXPECT_EQ(std::string(status.begin(), status.end()), "0\n");
    EXPECT_EQ(read_file_bytes(dir.file("VELMORIX.CFG")).size(), 1947u);
    EXPECT_EQ(stations_on(channel), "channel " + channel + ": no stations\n") << "the demo ended with the station";
    EXPECT_EQ(checkout_status(), git_before) << "./run wrote nothing into the checkout";
}
