// The README's door: ./run in an empty station directory builds the program,
// creates the configuration, opens the editor, then shows the start prompt;
// Esc ends it with 0.
#include <gtest/gtest.h>

#include "e2e/e2e_support.h"
#include "support/test_support.h"

TEST(RunScript, StartsInAnEmptyStationDirectory)
{
    scratch_dir dir;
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
    t.keys({"Escape"});
    ASSERT_EQ(t.wait_exit(), 0);
    auto status = read_file_bytes(dir.file("status"));
    EXPECT_EQ(std::string(status.begin(), status.end()), "0\n");
    EXPECT_EQ(read_file_bytes(dir.file("VELMORIX.CFG")).size(), 1947u);
}
