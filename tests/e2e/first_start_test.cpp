// The first start as a newcomer meets it: the editor on the new
// configuration, then the start prompt. Left with the call unset, the
// prompt says how to set it; after a save the title says so.
#include <gtest/gtest.h>

#include <string>

#include "e2e/e2e_support.h"
#include "support/test_support.h"

namespace {

const std::vector<std::string> TERM_ENV = {"TERM=tmux-256color", "LANG=C.UTF-8", "VELMORIX_HOME="};
const char *const MENU_PROMPT = "Enter choice (A-U), or [Esc] to exit.";
const char *const PROMPT = "Press [Enter] to start, [Alt-O] to configure, or [Esc] to exit.";
const char *const NOCALL_PROMPT = "Your call is NOCALL: [Alt-O] and G set it.  [Enter] to start, [Esc] to exit.";
const char *const CREATED = "Config file VELMORIX.CFG doesn't exist.  CREATING.  OK.";
const char *const SAVED = "Config file VELMORIX.CFG saved with your changes.";

// In the editor: G, the call, Esc and Y.
void set_call(tmux_session &t, const std::string &call)
{
    ASSERT_TRUE(t.wait_for(MENU_PROMPT)) << t.capture();
    t.type("G");
    ASSERT_TRUE(t.wait_for("Enter call sign :")) << t.capture();
    t.type(call);
    t.keys({"Enter"});
    ASSERT_TRUE(t.wait_for(call)) << t.capture();
    t.keys({"Escape"});
    ASSERT_TRUE(t.wait_for("Save changes? [Y/N]")) << t.capture();
    t.type("Y");
}

// Velmorix without /A in a fresh directory of its own.
void first_start(tmux_session &t, const scratch_dir &dir)
{
    t.start("sh -c " + sh_quote("cd " + sh_quote(dir.path) + " && exec " + sh_quote(VELMORIX_BINARY)), TERM_ENV);
}

} // namespace

TEST(FirstStart, PromptTellsHowToSetTheCallAndTheTitleTellsOfTheSave)
{
    // Esc out of the editor: the call stays NOCALL and the prompt says how
    // to set it, until it is set from there.
    {
        scratch_dir dir;
        tmux_session t(80, 25);
        first_start(t, dir);
        ASSERT_TRUE(t.wait_for(MENU_PROMPT)) << t.capture();
        t.keys({"Escape"});
        ASSERT_TRUE(t.wait_in_row(25, NOCALL_PROMPT)) << t.capture();
        EXPECT_EQ(screen_row(t.capture(), 19), CREATED);
        t.keys({"M-o"});
        set_call(t, "N0SET");
        ASSERT_TRUE(t.wait_in_row(25, PROMPT)) << t.capture();
        t.keys({"Escape"});
        EXPECT_EQ(t.wait_exit(), 0);
    }
    // A save in the first-start editor: the title says both.
    {
        scratch_dir dir;
        tmux_session t(80, 25);
        first_start(t, dir);
        set_call(t, "N0NEW");
        ASSERT_TRUE(t.wait_in_row(25, PROMPT)) << t.capture();
        std::string screen = t.capture();
        EXPECT_EQ(screen_row(screen, 19), CREATED);
        EXPECT_EQ(screen_row(screen, 20), SAVED);
        t.keys({"Escape"});
        EXPECT_EQ(t.wait_exit(), 0);
    }
}
