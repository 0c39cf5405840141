// The configuration editor end to end, Velmorix in tmux on a channel of the
// test's own: the editor at first start, values set on every kind of screen
// and saved exactly (velmorix-cfg show), leaving without a question, N and
// Esc in the save question, Alt-O while running with a new call on every
// status line; and the radio serviced while the editor waits, through a
// flood of 10 000 keys.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "support/test_support.h"

namespace {

const std::vector<std::string> TERM_ENV = {"TERM=tmux-256color", "LANG=C.UTF-8", "SHELL=/bin/sh"};
const char *const MENU_PROMPT = "Enter choice (A-U), or [Esc] to exit.";
const char *const SAVE_QUESTION = "Save changes? [Y/N]";

// velmorix-cfg show of the file, field by field.
std::map<std::string, std::string> shown_fields(const std::string &path)
{
    run_result r = run_program({VELMORIX_CFG_BINARY, "show", path}, ".");
    EXPECT_EQ(r.status, 0) << r.err;
    std::map<std::string, std::string> fields;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        size_t eq = line.find('=');
        if (eq != std::string::npos)
            fields[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return fields;
}

// Esc on its own: a letter read with it would make an Alt key, so the
// next key waits until the screen has answered the Esc (every Esc here
// closes a box or a screen, or asks the save question).
void escape(tmux_session &t)
{
    std::string before = t.capture();
    t.keys({"Escape"});
    wait_until([&] { return t.capture() != before; }, ANSWER_WAIT_MS);
}

// Types text and waits for the screen to show `expect`.
void step(tmux_session &t, const std::string &text, const std::string &expect)
{
    t.type(text);
    ASSERT_TRUE(t.wait_for(expect)) << "after " << text << "\n" << t.capture();
}

// Leaves whatever box or screen is open: Esc, and N in the save question,
// until the session layout is back.
bool leave_editor(tmux_session &t)
{
    for (int i = 0; i < 80; ++i) {
        std::string screen = t.capture();
        if (screen.find("CONFIGURATION") == std::string::npos && screen.find("Keyboard") != std::string::npos)
            return true;
        if (screen.find(SAVE_QUESTION) != std::string::npos) {
            t.keys({"n"});
            pause_ms(200);
        } else {
            escape(t);
        }
    }
    return false;
}

} // namespace

TEST(Editor, FirstStartSetsEveryKindOfValueAndSavesExactly)
{
    scratch_dir dir;
    std::string channel = unique_channel();
    write_file_text(dir.file("VELMORIX.INI"), "channel = " + channel + "\n");
    std::string cfg_file = dir.file("VELMORIX.CFG");
    tmux_session t(80, 25);
    t.start("sh -c " + sh_quote("cd " + sh_quote(dir.path) + " && exec " + sh_quote(VELMORIX_BINARY) + " /A"),
            TERM_ENV);
    // A new file opens the editor at once.
    ASSERT_TRUE(t.wait_for(MENU_PROMPT)) << t.capture();
    ASSERT_TRUE(t.wait_for("CONFIGURATION"));
    std::map<std::string, std::string> before = shown_fields(cfg_file);
    ASSERT_EQ(before["mycall"], "NOCALL");

    step(t, "G", "Enter call sign :");
    step(t, "N0EDT-3\r", "N0EDT-3");
    step(t, "D", "Select Display Session Number");
    step(t, "1\r", "Display Options");
    step(t, "A", "Transmit Info Color");
    step(t, "0x4E\r", "0x4E");
    escape(t);
    step(t, "k", "TX Start Flags");
    step(t, "0x64\r", "(each = ~6.66 mSec) .... 100.");
    step(t, "C", "Connection Welcome Message");
    step(t, "2", "Enter New Line #2");
    step(t, "Hello from the editor\r", "2:Hello from the editor");
    escape(t);
    step(t, "E", "Remote Station Access");
    step(t, "2", "Enter Letters of Remotly Accessable Drives");
    step(t, "acz\r", "may access ... ACZ");
    escape(t);
    step(t, "F", "User Defined Function Keys");
    step(t, "3", "Enter F3 Definition");
    step(t, "~Cn0bbb^M\r", "3:~Cn0bbb^M");
    escape(t);
    ASSERT_TRUE(t.wait_for(MENU_PROMPT));
    escape(t);
    ASSERT_TRUE(t.wait_for(SAVE_QUESTION)) << t.capture();
    t.keys({"y"});
    ASSERT_TRUE(t.wait_for("Keyboard")) << t.capture();

    std::map<std::string, std::string> expected = before;
    expected["mycall"] = "N0EDT-3";
    expected["my_calls.1"] = "N0EDT-4";
    expected["my_calls.2"] = "N0EDT-5";
    expected["my_calls.3"] = "N0EDT-6";
    expected["session_colors.1.tx_info"] = "0x4E";
    expected["tx_start_flags"] = "100";
    expected["welcome_line.2"] = "Hello from the editor";
    expected["n_welcome_lines"] = "2";
    expected["remote_drives"] = "ACZ";
    expected["function_key.3"] = "~Cn0bbb^M";
    EXPECT_EQ(shown_fields(cfg_file), expected);
    std::vector<unsigned char> saved = read_file_bytes(cfg_file);
    ASSERT_EQ(saved.size(), 1947u);
    // Line 1 before the welcome line is sent as an empty line.
    EXPECT_EQ(saved[1436], '\n');

    // Alt-O while running. A value changed and changed back asks nothing.
    t.keys({"M-o"});
    ASSERT_TRUE(t.wait_for(MENU_PROMPT)) << t.capture();
    step(t, "h", "Sound .................................................. OFF");
    step(t, "h", "Sound .................................................. ON");
    escape(t);
    ASSERT_TRUE(t.wait_for("Keyboard")) << t.capture();
    EXPECT_EQ(t.capture().find(SAVE_QUESTION), std::string::npos);

    // Esc in the question returns with the change kept; N then discards it.
    t.keys({"M-o"});
    ASSERT_TRUE(t.wait_for(MENU_PROMPT)) << t.capture();
    step(t, "h", "Sound .................................................. OFF");
    escape(t);
    ASSERT_TRUE(t.wait_for(SAVE_QUESTION));
    escape(t);
    ASSERT_TRUE(t.wait_for(MENU_PROMPT));
    EXPECT_EQ(t.capture().find(SAVE_QUESTION), std::string::npos);
    EXPECT_NE(t.capture().find("Sound .................................................. OFF"), std::string::npos);
    escape(t);
    ASSERT_TRUE(t.wait_for(SAVE_QUESTION));
    t.keys({"n"});
    ASSERT_TRUE(t.wait_for("Keyboard")) << t.capture();
    EXPECT_EQ(read_file_bytes(cfg_file), saved);

    // A new call while running shows on every status line (rows 12 and 24).
    t.keys({"M-o"});
    ASSERT_TRUE(t.wait_for(MENU_PROMPT));
    step(t, "G", "Enter call sign :");
    step(t, "N0NEW\r", "N0NEW");
    escape(t);
    ASSERT_TRUE(t.wait_for(SAVE_QUESTION));
    t.keys({"Y"});
    ASSERT_TRUE(t.wait_for("Keyboard"));
    std::string screen;
    ASSERT_TRUE(t.wait_for("N0NEW-1", ANSWER_WAIT_MS, &screen)) << t.capture();
    EXPECT_NE(screen_row(screen, 12).find("N0NEW "), std::string::npos) << screen;
    EXPECT_NE(screen_row(screen, 24).find("N0NEW-1"), std::string::npos) << screen;
    EXPECT_EQ(shown_fields(cfg_file)["mycall"], "N0NEW");

    t.keys({"M-x"});
    ASSERT_TRUE(t.wait_for("Are you sure you wish to EXIT VELMORIX? [Y/N] :"));
    t.keys({"y", "Enter"});
    EXPECT_EQ(t.wait_exit(), 0);
}

TEST(Editor, RadioIsServicedWhileTheEditorWaitsThroughAFloodOfKeys)
{
    scratch_dir dir;
    std::string channel = unique_channel();
    test_station st(dir.path, channel, {"mycall=N0AAA"});
    std::string cfg_file = dir.file("VELMORIX.CFG");
    std::vector<unsigned char> old_file = read_file_bytes(cfg_file);
    tmux_session t(80, 25);
    t.start(st.command(), TERM_ENV);
    ASSERT_TRUE(t.wait_for("Keyboard")) << t.capture();
    t.keys({"M-o"});
    ASSERT_TRUE(t.wait_for(MENU_PROMPT)) << t.capture();

    // A frame sent while the editor waits for a key.
    ASSERT_EQ(channel_tool({channel, "--send", "N0XYZ>N0AAA:hello while editing"}), 0);
    pause_ms(500);

    // 10 000 keys of every kind but Esc (which could leave the editor
    // and hand the rest to the main loop): characters, control keys,
    // function and cursor keys, Alt keys.
    std::mt19937 rng(fuzz_seed(2026));
    const std::vector<std::string> special = {"Enter", "BSpace", "Tab", "C-a", "C-c", "C-z", "C-h", "C-m",
                                              "F1", "F3", "F5", "F10", "F12", "Up", "Down", "Left", "Right",
                                              "Home", "End", "PPage", "NPage", "IC", "DC", "M-a", "M-x",
                                              "M-z", "M-o", "M-c"};
    const std::string chars = "ABCDEFGHIJKLMNOPQRSTUabcdefghijklmnopqrstuvwxyz0123456789x^~-:, .!";
    int sent = 0;
    while (sent < 10000) {
        std::vector<std::string> chunk;
        for (int i = 0; i < 50; ++i, ++sent) {
            if (rng() % 4 == 0)
                chunk.push_back(special[rng() % special.size()]);
            else
                chunk.push_back(std::string(1, chars[rng() % chars.size()]));
        }
        t.keys(chunk);
        pause_ms(20);
        ASSERT_FALSE(t.pane_dead()) << t.capture();
    }
    ASSERT_TRUE(leave_editor(t)) << t.capture();
    EXPECT_FALSE(t.pane_dead());
    // The frame is in the session window now that the editor has closed.
    EXPECT_TRUE(t.wait_for("hello while editing")) << t.capture();
    // Again, now that the window holds lines.
    t.keys({"M-o"});
    ASSERT_TRUE(t.wait_for(MENU_PROMPT)) << t.capture();
    ASSERT_EQ(channel_tool({channel, "--send", "N0XYZ>N0AAA:second while editing"}), 0);
    pause_ms(500);
    ASSERT_TRUE(leave_editor(t)) << t.capture();
    EXPECT_TRUE(t.wait_for("second while editing")) << t.capture();
    EXPECT_NE(t.capture().find("hello while editing"), std::string::npos);
    // The file is whole: the old one, or a new one the flood saved.
    std::vector<unsigned char> now = read_file_bytes(cfg_file);
    ASSERT_EQ(now.size(), 1947u);
    EXPECT_EQ(shown_fields(cfg_file).count("mycall"), 1u);

    t.keys({"M-x"});
    ASSERT_TRUE(t.wait_for("Are you sure you wish to EXIT VELMORIX? [Y/N] :")) << t.capture();
    t.keys({"y", "Enter"});
    EXPECT_EQ(t.wait_exit(), 0);
}
