// Start-up in a real terminal: the configuration message, the start prompt,
// glyphs and colours as the terminal shows them, and the terminal given back
// clean after every kind of end.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <sys/stat.h>

#include "e2e/e2e_support.h"
#include "support/test_support.h"

namespace {

// Runs `program args` in the pane between two `stty -g` snapshots, so that
// the test can tell whether the terminal came back exactly as it was.
std::string wrapped(const scratch_dir &dir, const std::string &program)
{
    return "sh -c " + sh_quote("cd " + sh_quote(dir.path) + "; stty -g > stty.before; " + program +
                               "; echo $? > status; stty -g > stty.after; sleep 0.3");
}

const std::string PROMPT = "Press [Enter] to start, [Alt-O] to configure, or [Esc] to exit.";
// The same after the first-start editor was left with the call unset.
const std::string NOCALL_PROMPT = "Your call is NOCALL: [Alt-O] and G set it.  [Enter] to start, [Esc] to exit.";

// A configuration file of defaults, so that start-up goes straight to the
// start prompt (a file created at start opens the editor first).
void prepare_config(const scratch_dir &dir)
{
    ASSERT_EQ(run_program({VELMORIX_CFG_BINARY, "set", dir.file("VELMORIX.CFG"), "sound_on=YES"}, dir.path).status, 0);
}

} // namespace

TEST(Startup, ShowsTheConfigurationMessageAndTheStartPrompt)
{
    scratch_dir dir;
    tmux_session t(80, 25);
    t.start(wrapped(dir, VELMORIX_BINARY), {"TERM=tmux-256color", "LANG=C.UTF-8", "VELMORIX_HOME="});
    // A new file opens the configuration editor first; Esc leaves it unchanged.
    ASSERT_TRUE(t.wait_for("Enter choice (A-U), or [Esc] to exit.")) << t.capture();
    t.keys({"Escape"});
    ASSERT_TRUE(t.wait_for(NOCALL_PROMPT)) << t.capture();
    std::string screen = t.capture();
    // The title screen fills rows 1-17; the configuration message stays
    // readable below it.
    EXPECT_NE(screen_row(screen, 5).find("\u2588"), std::string::npos) << "the block letters";
    EXPECT_EQ(screen_row(screen, 19), "Config file VELMORIX.CFG doesn't exist.  CREATING.  OK.");
    EXPECT_EQ(screen_row(screen, 25), "  " + NOCALL_PROMPT);
    std::string colored = t.capture(true);
    // Bright cyan on blue for the whole-screen window under the title
    // (session 0's rx_header, 0x1B), the prompt in session 0's highlight
    // colour (0x6F, bright white on brown).
    auto cells = parse_sgr_screen(colored);
    ASSERT_GE(cells.size(), 25u);
    auto top = cells[18];
    auto bottom = cells[24];
    ASSERT_EQ(top.size(), 80u);
    ASSERT_EQ(bottom.size(), 80u);
    for (int x : {0, 40, 79}) {
        EXPECT_EQ(top[x].fg, 96) << x;
        EXPECT_EQ(top[x].bg, 44) << x;
        EXPECT_EQ(bottom[x].fg, 97) << x;
        EXPECT_EQ(bottom[x].bg, 43) << x;
    }

    // Ctrl-C, Ctrl-\ and other keys only bring the prompt back.
    t.keys({"C-c", "C-\\", "x", "F5"});
    pause_ms(300);
    EXPECT_FALSE(file_exists(dir.file("status"))) << "still running";
    EXPECT_TRUE(t.wait_for(NOCALL_PROMPT));
    t.keys({"Escape"});
    ASSERT_EQ(t.wait_exit(), 0);
    EXPECT_EQ(file_contents(dir.file("status")), "0\n");
    EXPECT_EQ(file_contents(dir.file("stty.after")), file_contents(dir.file("stty.before")));
    EXPECT_EQ(read_file_bytes(dir.file("VELMORIX.CFG")).size(), 1947u);
}

// How one attribute sample came out: SGR colours and styles.
struct style_expect {
    const char *label;
    int fg, bg;
    bool bold, blink, reverse;
};

TEST(Startup, GlyphsAndColoursComeOutOfTheTerminal)
{
    // Colour: PC order to ANSI, intensity as the bright colour, bit 7 blink.
    const std::vector<style_expect> colour = {
        {"A1F", 97, 44, false, false, false},  // bright white on blue
        {"A6F", 97, 43, false, false, false},  // bright white on brown
        {"A70", 30, 47, false, false, false},  // black on grey
        {"A2F", 97, 42, false, false, false},  // bright white on green
        {"A9F", 97, 44, false, true, false},   // blinking
    };
    // Monochrome: through the translation table of a monochrome adapter.
    const std::vector<style_expect> mono = {
        {"A1F", 39, 49, true, false, false},   // dark background: bright text
        {"A6F", 39, 49, false, false, true},   // light background: reverse
        {"A70", 39, 49, false, false, true},
        {"A2F", 39, 49, false, false, true},
        {"A9F", 39, 49, true, true, false},
    };
    struct row {
        const char *name;
        const char *term;
        const char *lang;
        const char *frame_top;   // first row: frame and title
        const char *glyph_row;   // second row
        const std::vector<style_expect> *styles;
    } rows[] = {
        {"UTF-8 colour", "tmux-256color", "C.UTF-8", "╔═══════════════╡Glyphs╞═══════════════╗",
         "║G:░▒█▄☼∙↕↓→←", &colour},
        {"ASCII colour", "tmux-256color", "C", "+---------------+Glyphs+---------------+",
         "|G:.:##*.|v><", &colour},
        {"UTF-8 monochrome", "vt100", "C.UTF-8", "╔═══════════════╡Glyphs╞═══════════════╗",
         "║G:░▒█▄☼∙↕↓→←", &mono},
    };
    for (const auto &r : rows) {
        tmux_session t(80, 25);
        t.start(VM_PROGRAM_screendemo, {std::string("TERM=") + r.term, std::string("LANG=") + r.lang,
                                        "LC_ALL="});
        ASSERT_TRUE(t.wait_for("A9F")) << r.name << "\n" << t.capture();
        std::string screen = t.capture();
        EXPECT_EQ(screen_row(screen, 1), r.frame_top) << r.name;
        EXPECT_EQ(screen_row(screen, 2).substr(0, std::string(r.glyph_row).size()), r.glyph_row) << r.name;
        std::string text_row = screen_row(screen, 10);
        auto screen_cells = parse_sgr_screen(t.capture(true));
        ASSERT_GE(screen_cells.size(), 10u);
        auto cells = screen_cells[9];
        for (const auto &e : *r.styles) {
            size_t at = text_row.find(e.label);
            ASSERT_NE(at, std::string::npos) << r.name << " " << e.label;
            ASSERT_LT(at, cells.size());
            const captured_cell &c = cells[at];
            EXPECT_EQ(c.fg, e.fg) << r.name << " " << e.label;
            EXPECT_EQ(c.bg, e.bg) << r.name << " " << e.label;
            EXPECT_EQ(c.bold, e.bold) << r.name << " " << e.label;
            EXPECT_EQ(c.blink, e.blink) << r.name << " " << e.label;
            EXPECT_EQ(c.reverse, e.reverse) << r.name << " " << e.label;
        }
        t.keys({"Escape"});
        EXPECT_EQ(t.wait_exit(), 0) << r.name;
    }
}

TEST(Startup, TerminalIsGivenBackCleanAfterEveryEnd)
{
    struct row {
        const char *name;
        std::string program;
        std::string wait_text;
        int signal;      // sent to the program, or 0
        const char *key;  // pressed instead, or nullptr
        int status;
    } rows[] = {
        {"Esc at the start prompt", VELMORIX_BINARY, PROMPT, 0, "Escape", 0},
        {"SIGTERM", VELMORIX_BINARY, PROMPT, SIGTERM, nullptr, 0},
        {"SIGHUP", VELMORIX_BINARY, PROMPT, SIGHUP, nullptr, 0},
        {"out-of-memory stop", std::string(VM_PROGRAM_screendemo) + " oom", "Press [Esc] to exit.", 0,
         "Escape", 255},
    };
    for (const auto &r : rows) {
        scratch_dir dir;
        prepare_config(dir);
        tmux_session t(80, 25);
        t.start(wrapped(dir, "sh -c 'echo $$ > pid; exec " + r.program + "'"),
                {"TERM=tmux-256color", "LANG=C.UTF-8", "VELMORIX_HOME="});
        ASSERT_TRUE(t.wait_for(r.wait_text)) << r.name << "\n" << t.capture();
        if (r.signal) {
            int pid = std::atoi(file_contents(dir.file("pid")).c_str());
            ASSERT_GT(pid, 0);
            kill(pid, r.signal);
        } else {
            t.keys({r.key});
        }
        ASSERT_EQ(t.wait_exit(), 0) << r.name;
        EXPECT_EQ(file_contents(dir.file("status")), std::to_string(r.status) + "\n") << r.name;
        EXPECT_EQ(file_contents(dir.file("stty.after")), file_contents(dir.file("stty.before"))) << r.name;
    }
}

TEST(Startup, SmallTerminalIsRefusedAndResizeNeverCrashes)
{
    {
        scratch_dir dir;
        tmux_session t(79, 25);
        t.start(wrapped(dir, std::string(VELMORIX_BINARY) + " 2>err"), {"TERM=tmux-256color", "VELMORIX_HOME="});
        ASSERT_EQ(t.wait_exit(), 0);
        EXPECT_EQ(file_contents(dir.file("status")), "255\n");
        EXPECT_EQ(file_contents(dir.file("err")),
                  "The terminal has 79 columns and 25 rows; Velmorix needs at least 80 x 24.\n");
        EXPECT_FALSE(file_exists(dir.file("VELMORIX.CFG")));
        EXPECT_EQ(file_contents(dir.file("stty.after")), file_contents(dir.file("stty.before")));
    }
    // Terminal types that cannot show the screen: unknown, empty, and one
    // that cannot address the cursor.
    for (const char *type : {"dumb", "no-such-terminal", ""}) {
        scratch_dir dir;
        tmux_session t(80, 25);
        t.start(wrapped(dir, std::string(VELMORIX_BINARY) + " 2>err"),
                {std::string("TERM=") + type, "VELMORIX_HOME="});
        ASSERT_EQ(t.wait_exit(), 0) << type;
        EXPECT_EQ(file_contents(dir.file("status")), "255\n") << type;
        EXPECT_EQ(file_contents(dir.file("err")), std::string("Cannot use the terminal type \"") + type + "\".\n");
        EXPECT_FALSE(file_exists(dir.file("VELMORIX.CFG"))) << type;
    }
    scratch_dir dir;
    prepare_config(dir);
    tmux_session t(80, 25);
    t.start(wrapped(dir, VELMORIX_BINARY), {"TERM=tmux-256color", "VELMORIX_HOME="});
    ASSERT_TRUE(t.wait_for(PROMPT));
    // Resizes at the start prompt and in the running program.
    auto resize_around = [&t] {
        for (auto size : {std::pair{60, 20}, std::pair{132, 50}, std::pair{20, 5}, std::pair{80, 25}}) {
            t.tmux({"resize-window", "-x", std::to_string(size.first), "-y", std::to_string(size.second)});
            pause_ms(150);
            EXPECT_FALSE(t.pane_dead()) << size.first << "x" << size.second;
        }
    };
    resize_around();
    t.keys({"Enter"});
    ASSERT_TRUE(t.wait_for("Keyboard")) << t.capture();
    resize_around();
    ASSERT_TRUE(t.wait_for("Keyboard")) << "the layout is back at 80 x 25";
    t.keys({"M-x"});
    ASSERT_TRUE(t.wait_for("Are you sure you wish to EXIT VELMORIX? [Y/N] :"));
    t.keys({"y", "Enter"});
    ASSERT_EQ(t.wait_exit(), 0);
    EXPECT_EQ(file_contents(dir.file("status")), "0\n");
}

TEST(Startup, FailuresStayOnTheScreenUntilAKeyAndGoToStandardError)
{
    struct row {
        const char *name;
        std::string ini;                 // VELMORIX.INI, or nothing
        void (*prepare)(const scratch_dir &);
        std::string message;             // after the station path and a '/'
    } rows[] = {
        {"a configuration that cannot be read", "",
         [](const scratch_dir &d) { ASSERT_EQ(mkfifo(d.file("VELMORIX.CFG").c_str(), 0644), 0); },
         "Error reading config file {}/VELMORIX.CFG."},
        {"a directory as configuration", "",
         [](const scratch_dir &d) { std::filesystem::create_directory(d.file("VELMORIX.CFG")); },
         "Error reading config file {}/VELMORIX.CFG."},
        {"a channel name with a blank", "channel = two words\n", nullptr,
         "{}/VELMORIX.INI:1: channel: must be 1 to 100 letters, digits, '.', '_' or '-', not starting with '.'"},
        {"a channel name of 200 characters", "channel = " + std::string(200, 'c') + "\n", nullptr,
         "{}/VELMORIX.INI:1: channel: must be 1 to 100 letters, digits, '.', '_' or '-', not starting with '.'"},
        {"an empty channel name", "channel =\n", nullptr, "{}/VELMORIX.INI:1: channel: must not be empty"},
        {"a memory budget too small", "memory = 1K\n", nullptr, "Not enough free memory to run Velmorix."},
        {"a modem that cannot be opened", "modem = ports\nlpt1 = /nonexistent\n", nullptr,
         "lpt1: cannot open /nonexistent: No such file or directory"},
    };
    for (const row &r : rows) {
        scratch_dir dir;
        if (!r.ini.empty())
            write_file_text(dir.file("VELMORIX.INI"), r.ini);
        if (r.prepare)
            r.prepare(dir);
        std::string message = r.message;
        if (size_t at = message.find("{}"); at != std::string::npos)
            message.replace(at, 2, dir.path);
        tmux_session t(100, 25);
        t.start(wrapped(dir, std::string(VELMORIX_BINARY) + " 2>err"),
                {"TERM=tmux-256color", "LANG=C.UTF-8", "VELMORIX_HOME=" + dir.path});
        std::string shown;
        EXPECT_TRUE(t.wait_for("Press [Esc] to exit.", ANSWER_WAIT_MS, &shown)) << r.name << "\n" << t.capture();
        std::string flat;
        for (char c : shown)
            if (c != '\n')
                flat += c;
        std::string squeezed;  // the message may wrap; compare without line ends and padding
        for (size_t i = 0; i < flat.size(); ++i)
            if (!(flat[i] == ' ' && i + 1 < flat.size() && flat[i + 1] == ' '))
                squeezed += flat[i];
        std::string want;
        for (size_t i = 0; i < message.size(); ++i)
            if (!(message[i] == ' ' && i + 1 < message.size() && message[i + 1] == ' '))
                want += message[i];
        EXPECT_NE(squeezed.find(want), std::string::npos) << r.name << "\n" << shown;
        pause_ms(300);
        EXPECT_FALSE(t.pane_dead()) << r.name << ": waits for a key";
        t.keys({"Escape"});
        ASSERT_EQ(t.wait_exit(), 0) << r.name;
        EXPECT_EQ(file_contents(dir.file("status")), "255\n") << r.name;
        std::string err = file_contents(dir.file("err"));
        EXPECT_NE(err.find(message + "\n"), std::string::npos) << r.name << ": stderr is\n" << err;
        EXPECT_EQ(file_contents(dir.file("stty.after")), file_contents(dir.file("stty.before"))) << r.name;
    }
}
