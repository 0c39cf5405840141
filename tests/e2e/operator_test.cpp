// Two stations worked by their operators, each Velmorix in a terminal of its
// own on one simulated channel: connecting, typing, uploading, logging,
// writing screens to files, datagrams, disconnecting and exiting, the screen
// freeze and the shell, a transfer through a noisy channel, and what bad
// keys, bad file names and full disks do.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <regex>
#include <sys/stat.h>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_support.h"
#include "support/test_support.h"

namespace {

const std::vector<std::string> TERM_ENV = {"TERM=tmux-256color", "LANG=C.UTF-8", "SHELL=/bin/sh"};

// Screen rows: session 0 rows 1-11 (status 12), session 1 rows 13-23
// (status 24), the input line 25.
constexpr int STATUS_0 = 12, STATUS_1 = 24, INPUT_ROW = 25;

// The text of session s's output window.
std::string session_rows(tmux_session &t, int s)
{
    return s == 0 ? screen_rows(t.capture(), 1, 11) : screen_rows(t.capture(), 13, 23);
}

// One screen row as it is now.
std::string row_of(tmux_session &t, int row)
{
    return screen_row(t.capture(), row);
}

// Characters first .. first + n - 1 (1-based columns) of a screen row.
std::string columns(const std::string &row, int first, int n)
{
    std::string out;
    int column = 0;
    for (size_t i = 0; i < row.size();) {
        unsigned char c = static_cast<unsigned char>(row[i]);
        size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        ++column;
        if (column >= first && column < first + n)
            out += row.substr(i, len);
        i += len;
    }
    return out + std::string(size_t(std::max(0, first + n - 1 - column)), ' ');
}

// Waits (bounded) until session s's window shows `text`: mostly what came
// over the air.
bool wait_in_session(tmux_session &t, int s, const std::string &text, int timeout_ms = AIR_WAIT_MS)
{
    return s == 0 ? t.wait_in_rows(1, 11, text, timeout_ms) : t.wait_in_rows(13, 23, text, timeout_ms);
}

// Occurrences of `what` in `text`.
int count_of(const std::string &text, const std::string &what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

// Creates the directory; its path.
std::string make_dir(const std::string &path)
{
    std::filesystem::create_directory(path);
    return path;
}

// Two stations on a channel of the test's own: A is N0AAA, B is N0BBB,
// each started under a shell so that SIGSTOP holds; `a_setup` runs in A's
// shell first (for limits).
struct station_pair {
    scratch_dir root;
    std::string channel = unique_channel();
    test_station a, b;
    tmux_session ta, tb;

    station_pair(const std::vector<std::string> &a_fields = {}, const std::vector<std::string> &b_fields = {},
                 const std::string &a_setup = "")
        : a(make_dir(root.file("a")), channel, with_call("N0AAA", a_fields)),
          b(make_dir(root.file("b")), channel, with_call("N0BBB", b_fields))
    {
        // B first: the channel's segment is then made by a station that
        // runs without A's limits.
        tb.start(b.stoppable_command(), TERM_ENV);
        tb.wait_for("N0BBB-1");
        ta.start(a.stoppable_command(a_setup), TERM_ENV);
    }

    // The configuration fields with the call sign first.
    static std::vector<std::string> with_call(const std::string &call, std::vector<std::string> fields)
    {
        fields.insert(fields.begin(), "mycall=" + call);
        return fields;
    }

    // Both stations show their status lines.
    bool started() { return ta.wait_for("N0AAA-1") && tb.wait_for("N0BBB-1"); }
    std::string a_file(const std::string &name) const { return a.dir + "/" + name; }
    std::string b_file(const std::string &name) const { return b.dir + "/" + name; }
};

// A connects its session 0 to B with Alt-C; both sides announce it.
bool connect_a_to_b(station_pair &p)
{
    p.ta.keys({"M-c"});
    return p.ta.answer("Connect to: ", "N0BBB") && wait_in_session(p.ta, 0, "***** CONNECTED to N0BBB") &&
           wait_in_session(p.tb, 0, "***** CONNECTED to N0AAA");
}

// The connection log's entries: the ctime line, two blanks, the notice.
std::vector<std::string> connection_log_notices(const std::string &path)
{
    std::string log = file_contents(path);
    std::regex entry("[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}\n  ([^\n]*)\n");
    std::vector<std::string> notices;
    auto at = log.cbegin();
    std::smatch m;
    while (std::regex_search(at, log.cend(), m, entry, std::regex_constants::match_continuous)) {
        notices.push_back(m[1]);
        at = m[0].second;
    }
    if (at != log.cend())
        notices.push_back("UNPARSED: " + std::string(at, log.cend()));
    return notices;
}

// Text for uploads: lines of words with a tab, trailing blanks, a CR LF
// line end and a line longer than the screen.
std::string upload_text(size_t size)
{
    return word_lines("First line\twith a tab   \r\n", size - 40, 1,
                      {"packet", "radio", "link", "frame", "window", "station", "beacon", "relay", "digipeater",
                       "carrier", "squelch", "antenna"}) +
           "LAST LINE OF THE FILE\n";
}

// What the receiving side records of an uploaded text: CR LF was read as
// LF, and every line end went over the air as CR and came back as LF.
std::string as_received(const std::string &file)
{
    std::string out;
    for (size_t i = 0; i < file.size(); ++i) {
        if (file[i] == '\r' && i + 1 < file.size() && file[i + 1] == '\n')
            continue;
        out += file[i] == '\r' ? '\n' : file[i];
    }
    return out;
}

// B logs session 0 to rx.log; A uploads `text` from upload.txt. Checks the
// completion notice's figures and that B's log holds exactly the text.
void upload_and_compare(station_pair &p, const std::string &text, int timeout_ms)
{
    p.tb.keys({"M-l"});
    ASSERT_TRUE(p.tb.answer("Enter session 0 log file: ", "rx.log")) << p.tb.capture();
    ASSERT_TRUE(p.tb.wait_in_row(STATUS_0, "LOG")) << p.tb.capture();
    EXPECT_EQ(columns(row_of(p.tb, STATUS_0), 13, 3), "LOG");

    write_file_text(p.a_file("upload.txt"), text);
    p.ta.keys({"M-u"});
    ASSERT_TRUE(p.ta.answer("Enter session 0 upload (transmit) file: ", "upload.txt")) << p.ta.capture();
    auto started = std::chrono::steady_clock::now();
    // While the frames are on the air the indicators show it.
    EXPECT_TRUE(p.ta.wait_in_row(STATUS_0, "TX", AIR_WAIT_MS)) << p.ta.capture();
    EXPECT_TRUE(p.tb.wait_in_row(STATUS_0, "RX", AIR_WAIT_MS)) << p.tb.capture();
    std::string screen;
    ASSERT_TRUE(p.ta.wait_for("Upload complete.", timeout_ms, &screen)) << p.ta.capture();
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::smatch m;
    std::string notice = screen_row(screen, INPUT_ROW);
    ASSERT_TRUE(std::regex_search(notice, m,
                                  std::regex("^ Upload complete\\.  \\(([0-9]+) seconds for ([0-9]+) bytes = "
                                             "([0-9]+) bytes/sec\\)$")))
        << notice;
    unsigned long seconds = std::stoul(m[1]), bytes = std::stoul(m[2]), rate = std::stoul(m[3]);
    EXPECT_EQ(bytes, text.size());
    EXPECT_EQ(rate, bytes / seconds);
    EXPECT_LE(double(seconds), elapsed + 1) << notice;
    EXPECT_GE(seconds, 1u);

    // The last block is queued before it is acknowledged: wait for it at B.
    ASSERT_TRUE(wait_in_session(p.tb, 0, "LAST LINE OF THE FILE", timeout_ms)) << p.tb.capture();
    pause_ms(300);
    p.tb.keys({"M-l"});
    std::string expected = as_received(text);
    std::string closing = " Closing session 0 log file  rx.log   (" + std::to_string(expected.size()) + " bytes) ";
    EXPECT_TRUE(p.tb.wait_for(closing)) << p.tb.capture();
    // The notice ends after three seconds, or later when B is held receiving
    // a long key-up (retransmissions) meanwhile; then the log closes.
    EXPECT_TRUE(p.tb.wait_gone_from_row(STATUS_0, "LOG", AIR_WAIT_MS)) << p.tb.capture();
    EXPECT_EQ(file_contents(p.b_file("rx.log")), expected);
}

// Keys that an operator may hit by mistake: control characters (not Enter,
// Esc or Backspace, which the editors use), extended keys without a binding.
const std::vector<std::string> GARBAGE_KEYS = {
    "C-a", "C-b", "C-c", "C-d", "C-e", "C-f", "C-g", "C-i", "C-k", "C-l", "C-n", "C-o", "C-p",
    "C-q", "C-r", "C-s", "C-t", "C-u", "C-v", "C-w", "C-x", "C-y", "C-z", "C-\\", "C-]", "F9",  "F11",
    "F12", "IC",  "DC",  "IC",  "BTab", "DC", "F9"};

// Control characters, unbound keys and a held-down key.
void hammer(tmux_session &t)
{
    t.keys(GARBAGE_KEYS);
    t.type("z", 300);
    t.keys({"DC", "DC", "DC", "F12", "C-a"});
}

} // namespace

TEST(Operator, ConnectTypeAutowrapAndSwitchSessions)
{
    station_pair p;
    ASSERT_TRUE(p.started()) << p.ta.capture();
    ASSERT_TRUE(connect_a_to_b(p)) << p.ta.capture() << p.tb.capture();
    EXPECT_NE(row_of(p.ta, STATUS_0).find("N0AAA ←→ N0BBB"), std::string::npos) << p.ta.capture();
    EXPECT_NE(row_of(p.tb, STATUS_0).find("N0BBB ←→ N0AAA"), std::string::npos) << p.tb.capture();
    EXPECT_EQ(connection_log_notices(p.a_file("VMCONLOG.TXT")),
              std::vector<std::string>{"***** CONNECTED to N0BBB     "});
    EXPECT_EQ(connection_log_notices(p.b_file("VMCONLOG.TXT")),
              std::vector<std::string>{"***** CONNECTED to N0AAA     "});

    // Lines arrive in the order typed.
    p.ta.type("first line");
    p.ta.keys({"Enter"});
    p.ta.type("second line");
    p.ta.keys({"Enter"});
    EXPECT_TRUE(wait_in_session(p.tb, 0, "first line\nsecond line\n")) << p.tb.capture();
    EXPECT_TRUE(wait_in_session(p.ta, 0, "first line\nsecond line\n")) << "own text shown" << p.ta.capture();

    // Autowrap at 70: 75 characters with the last blank at index 60; the
    // space typed after them sends characters 0-60, the rest stays typed.
    std::string head;
    for (int i = 0; i < 11; ++i)
        head += "word ";
    head += "words";
    ASSERT_EQ(head.size(), 60u);
    std::string tail = "abcdefghijklmn";
    p.ta.type(head + " " + tail);
    EXPECT_TRUE(p.ta.wait_in_row(INPUT_ROW, head + " " + tail)) << p.ta.capture();
    pause_ms(300);
    EXPECT_EQ(session_rows(p.tb, 0).find("words"), std::string::npos) << "nothing sent before the space";
    p.ta.type(" ");
    EXPECT_TRUE(wait_in_session(p.tb, 0, "second line\n" + head + "\n")) << p.tb.capture();
    EXPECT_EQ(row_of(p.ta, INPUT_ROW).rfind(tail + " ", 0), 0u) << p.ta.capture();
    p.ta.type("end");
    p.ta.keys({"Enter"});
    EXPECT_TRUE(wait_in_session(p.tb, 0, head + "\n" + tail + " end\n")) << p.tb.capture();

    // F10 moves the keyboard (and drops the typed line), F10 brings it back.
    p.ta.type("half typed");
    ASSERT_TRUE(p.ta.wait_in_row(INPUT_ROW, "half typed"));
    p.ta.keys({"F10"});
    EXPECT_TRUE(p.ta.wait_in_row(STATUS_1, "Keyboard")) << p.ta.capture();
    EXPECT_EQ(row_of(p.ta, STATUS_0).find("Keyboard"), std::string::npos) << p.ta.capture();
    EXPECT_EQ(row_of(p.ta, INPUT_ROW).find("half typed"), std::string::npos);
    p.ta.keys({"F10"});
    EXPECT_TRUE(p.ta.wait_in_row(STATUS_0, "∙Keyboard∙")) << p.ta.capture();
    EXPECT_EQ(row_of(p.ta, STATUS_1).find("Keyboard"), std::string::npos) << p.ta.capture();

    // Alt-X and Alt-Z while connected: a beep (the terminal bell), no
    // question, the program runs on.
    std::string bells = p.root.file("bells");
    p.ta.record_bells(bells);
    pause_ms(500);
    int before = count_of(file_contents(bells), "bell");
    p.ta.keys({"M-x"});
    pause_ms(800);
    p.ta.keys({"M-z"});
    EXPECT_TRUE(wait_until([&] { return count_of(file_contents(bells), "bell") >= before + 1; }, ANSWER_WAIT_MS));
    pause_ms(800);
    EXPECT_FALSE(p.ta.pane_dead());
    std::string screen = p.ta.capture();
    EXPECT_EQ(screen.find("EXIT"), std::string::npos) << screen;
    EXPECT_NE(screen_row(screen, STATUS_0).find("N0AAA ←→ N0BBB"), std::string::npos) << screen;
    p.ta.type("still here");
    p.ta.keys({"Enter"});
    EXPECT_TRUE(wait_in_session(p.tb, 0, "still here")) << p.tb.capture();
}

TEST(Operator, DisconnectMacroConnectAndExit)
{
    station_pair p({"function_key.1=~CN0BBB^M"});
    ASSERT_TRUE(p.started()) << p.ta.capture();
    ASSERT_TRUE(connect_a_to_b(p)) << p.ta.capture() << p.tb.capture();

    // Alt-D asks; n keeps the link, y ends it.
    p.ta.keys({"M-d"});
    ASSERT_TRUE(p.ta.answer("Are you sure you wish to DISCONNECT? [Y/N] : ", "n")) << p.ta.capture();
    pause_ms(500);
    EXPECT_NE(row_of(p.ta, STATUS_0).find("←→ N0BBB"), std::string::npos) << p.ta.capture();
    p.ta.keys({"M-d"});
    ASSERT_TRUE(p.ta.answer("Are you sure you wish to DISCONNECT? [Y/N] : ", "y")) << p.ta.capture();
    EXPECT_TRUE(wait_in_session(p.ta, 0, "***** DISCONNECTED from N0BBB")) << p.ta.capture();
    EXPECT_TRUE(wait_in_session(p.tb, 0, "***** DISCONNECTED from N0AAA    (remote)")) << p.tb.capture();

    // F1 plays ~CN0BBB^M: the connect command with its answer.
    p.ta.keys({"F1"});
    EXPECT_TRUE(p.ta.wait_in_row(STATUS_0, "←→ N0BBB", AIR_WAIT_MS)) << p.ta.capture();
    EXPECT_TRUE(p.tb.wait_in_row(STATUS_0, "←→ N0AAA", AIR_WAIT_MS)) << p.tb.capture();
    EXPECT_EQ(count_of(session_rows(p.ta, 0), "***** CONNECTED to N0BBB"), 2) << p.ta.capture();

    // B is held (SIGSTOP) so that A's DISC stays unanswered: a second Alt-D
    // ends the link at once, without the question. B's screen follows its
    // key-ups, so it is held only once its answer is off the air.
    int b_pid = p.tb.child_pid();
    ASSERT_GT(b_pid, 0);
    pause_ms(300);
    ASSERT_TRUE(p.tb.wait_gone_from_row(STATUS_0, "║ TX")) << p.tb.capture();
    ASSERT_EQ(kill(b_pid, SIGSTOP), 0);
    p.ta.keys({"M-d"});
    ASSERT_TRUE(p.ta.answer("Are you sure you wish to DISCONNECT? [Y/N] : ", "y")) << p.ta.capture();
    EXPECT_TRUE(p.ta.wait_in_row(STATUS_0, "←? N0BBB")) << p.ta.capture();
    pause_ms(500);
    EXPECT_NE(row_of(p.ta, STATUS_0).find("←? N0BBB"), std::string::npos) << "still waiting for B";
    // At once: well before T1 (8 s) could send the DISC again.
    p.ta.keys({"M-d"});
    EXPECT_TRUE(p.ta.wait_in_row(STATUS_0, "N0AAA   ", 6000)) << p.ta.capture();
    EXPECT_EQ(count_of(session_rows(p.ta, 0), "***** DISCONNECTED from N0BBB"), 2) << p.ta.capture();
    EXPECT_EQ(row_of(p.ta, INPUT_ROW).find("DISCONNECT?"), std::string::npos) << p.ta.capture();
    ASSERT_EQ(kill(b_pid, SIGCONT), 0);
    EXPECT_TRUE(p.tb.wait_in_row(STATUS_0, "N0BBB   ", AIR_WAIT_MS)) << p.tb.capture();

    std::vector<std::string> expected_a = {"***** CONNECTED to N0BBB     ", "***** DISCONNECTED from N0BBB     ",
                                           "***** CONNECTED to N0BBB     ", "***** DISCONNECTED from N0BBB     "};
    EXPECT_EQ(connection_log_notices(p.a_file("VMCONLOG.TXT")), expected_a);

    // Nothing connected: Alt-X asks, and y ends both programs with status 0.
    p.ta.keys({"M-x"});
    ASSERT_TRUE(p.ta.answer("Are you sure you wish to EXIT VELMORIX? [Y/N] : ", "n")) << p.ta.capture();
    pause_ms(300);
    EXPECT_FALSE(p.ta.pane_dead());
    for (tmux_session *t : {&p.ta, &p.tb}) {
        t->keys({"M-x"});
        ASSERT_TRUE(t->answer("Are you sure you wish to EXIT VELMORIX? [Y/N] : ", "y")) << t->capture();
        EXPECT_EQ(t->wait_exit(), 0) << t->capture();
    }
}

TEST(Operator, UploadArrivesWholeInTheReceiversLog)
{
    station_pair p;
    ASSERT_TRUE(p.started()) << p.ta.capture();
    ASSERT_TRUE(connect_a_to_b(p)) << p.ta.capture() << p.tb.capture();
    upload_and_compare(p, upload_text(3000), 90000);
}

TEST(Operator, UploadThroughNoiseArrivesWhole)
{
    station_pair p;
    ASSERT_TRUE(p.started()) << p.ta.capture();
    ASSERT_TRUE(connect_a_to_b(p)) << p.ta.capture() << p.tb.capture();
    // A listener hears what B hears (the noise is in every station's
    // exclusive-or): its BAD frames are B's check-sequence errors.
    std::string frames = p.root.file("frames.txt");
    tmux_session listener, noise;
    listener.start("sh -c " + sh_quote(sh_quote(VELMORIX_CHANNEL_BINARY) + " " + p.channel + " --frames > " +
                                       sh_quote(frames)));
    noise.start(sh_quote(VELMORIX_CHANNEL_BINARY) + " " + p.channel + " --noise 1e-4 --seed 3");
    wait_for_stations(p.channel, 4);
    upload_and_compare(p, upload_text(3000), 180000);

    std::string heard = file_contents(frames);
    // What the channel carried explains a transfer that did not finish.
    if (HasFailure())
        std::fprintf(stderr, "frames heard:\n%s", heard.c_str());
    int bad = count_of(heard, " BAD ");
    int rejects = count_of(heard, "ok N0BBB>N0AAA:<REJ");
    int i_frames = count_of(heard, "ok N0AAA>N0BBB:<I ");
    // 3000 bytes are 12 I frames; more went out as retransmissions.
    EXPECT_GT(bad, 0) << heard;
    EXPECT_TRUE(rejects > 0 || i_frames > 12) << heard;
    RecordProperty("bad_frames", bad);
    RecordProperty("rejects", rejects);
    RecordProperty("i_frames", i_frames);
}

TEST(Operator, OutputFilesAskBeforeReplacingAndSurviveAFullDisk)
{
    station_pair p({"display_unconnected.1.show_others=NO"});
    ASSERT_TRUE(p.started()) << p.ta.capture();
    tmux_session &t = p.ta;
    // Other stations' text in A's session 0 (the keyboard session).
    auto heard = [&](const std::string &text) {
        ASSERT_EQ(channel_tool({p.channel, "--flags", "20", "--send", "N0XYZ>N0QQQ:<UI>" + text + "\\r"}), 0);
        ASSERT_TRUE(wait_in_session(t, 0, text)) << t.capture();
    };
    heard("first text");

    // Each row: the key, its prompt, the file. First write; then the
    // question with O (replaced), A (appended), C and Esc (unchanged).
    struct row {
        const char *key;
        const char *prompt;
        const char *name;
    } rows[] = {
        {"M-f", "Enter session 0 snapshot file: ", "snap.txt"},
        {"M-w", "Enter scrollback dump file: ", "dump.txt"},
    };
    const std::string question = "File already exists.  Overwrite/Append/Cancel? [O/A/C] : ";
    for (const auto &r : rows) {
        std::string path = p.a_file(r.name);
        t.keys({r.key});
        ASSERT_TRUE(t.answer(r.prompt, r.name)) << r.name << t.capture();
        std::string first;
        EXPECT_TRUE(wait_until(
            [&] {
                first = file_contents(path);
                return first.find("first text\n") != std::string::npos;
            },
            ANSWER_WAIT_MS))
            << r.name << first;
        // The window's lines, top down, then the empty partial line.
        EXPECT_EQ(first.rfind(screen_rows(t.capture(), 1, 2), 0), 0u) << r.name << first;

        heard(std::string("more text for ") + r.name);
        t.keys({r.key});
        ASSERT_TRUE(t.wait_in_row(INPUT_ROW, r.prompt)) << t.capture();
        t.keys({"F3"});
        ASSERT_TRUE(t.wait_in_row(INPUT_ROW, std::string(r.prompt) + r.name)) << "the template" << t.capture();
        t.keys({"Enter"});
        ASSERT_TRUE(t.answer(question, "o")) << r.name << t.capture();
        std::string second;
        EXPECT_TRUE(wait_until(
            [&] {
                second = file_contents(path);
                return second.find(std::string("more text for ") + r.name) != std::string::npos;
            },
            ANSWER_WAIT_MS))
            << r.name << second;
        EXPECT_EQ(count_of(second, "first text"), 1) << r.name << second;

        t.keys({r.key, "F3", "Enter"});
        ASSERT_TRUE(t.answer(question, "a")) << r.name << t.capture();
        wait_until([&] { return file_contents(path).size() >= 2 * second.size(); }, ANSWER_WAIT_MS);
        EXPECT_EQ(file_contents(path), second + second) << r.name;

        for (const char *cancel : {"c", ""}) {
            t.keys({r.key, "F3", "Enter"});
            bool asked = *cancel ? t.answer(question, cancel) : t.wait_in_row(INPUT_ROW, question);
            ASSERT_TRUE(asked) << r.name << t.capture();
            t.keys({"Escape"});
            pause_ms(500);
            EXPECT_EQ(file_contents(path), second + second) << r.name << " cancel '" << cancel << "'";
        }
    }

    // A full disk: the snapshot, the dump and the log each say so in the
    // session window; the program runs on and the session's text is kept.
    std::string before_full = file_contents(p.a_file("dump.txt"));
    const std::string full_error = "  Error writing to \"/dev/full\".";
    struct full_row {
        const char *key;
        const char *prompt;
        const char *choice;
    } full_rows[] = {
        {"M-f", "Enter session 0 snapshot file: ", "o"},
        {"M-w", "Enter scrollback dump file: ", "a"},
        {"M-l", "Enter session 0 log file: ", "o"},
    };
    int errors = 0;
    for (const auto &r : full_rows) {
        t.keys({r.key});
        ASSERT_TRUE(t.wait_in_row(INPUT_ROW, r.prompt)) << t.capture();
        // The template is the last name: Esc-free way to replace it is to
        // type over it (overtype mode) and Del what is left.
        t.type("/dev/full");
        t.keys({"DC", "DC", "DC", "DC", "DC", "DC", "DC", "DC", "Enter"});
        ASSERT_TRUE(t.answer(question, r.choice)) << r.key << t.capture();
        if (std::string(r.key) == "M-l") {
            ASSERT_TRUE(t.wait_in_row(STATUS_0, "LOG")) << t.capture();
            // The log's text reaches the file within half a second, so the
            // full device shows while the log is still open.
            heard("text for the full log");
        }
        ++errors;
        EXPECT_TRUE(wait_until([&] { return count_of(session_rows(t, 0), full_error) >= errors; }, ANSWER_WAIT_MS))
            << r.key << t.capture();
        EXPECT_EQ(count_of(session_rows(t, 0), full_error), errors) << r.key << t.capture();
        EXPECT_FALSE(t.pane_dead());
    }
    EXPECT_TRUE(t.wait_gone_from_row(STATUS_0, "LOG")) << t.capture();
    EXPECT_EQ(file_contents(p.a_file("dump.txt")), before_full);
    // Everything seen so far is still in the scroll-back.
    t.keys({"M-w"});
    ASSERT_TRUE(t.wait_in_row(INPUT_ROW, "Enter scrollback dump file: ")) << t.capture();
    t.type("after.txt");
    t.keys({"Enter"});
    std::string after;
    wait_until(
        [&] {
            after = file_contents(p.a_file("after.txt"));
            return after.find("text for the full log") != std::string::npos;
        },
        ANSWER_WAIT_MS);
    for (const char *text : {"first text", "more text for snap.txt", "more text for dump.txt", "text for the full log"})
        EXPECT_NE(after.find(text), std::string::npos) << text << "\n" << after;
}

TEST(Operator, FillingDiskKeepsWhatWasWritten)
{
    // A file size limit of 512 bytes (SIGXFSZ ignored, so writes fail with
    // EFBIG) stands for a disk that fills up. A logs and dumps under it; B
    // logs the same frames without a limit. Log buffers of 128 bytes.
    const std::vector<std::string> fields = {"display_unconnected.1.show_others=NO", "log_buffer_size=128"};
    station_pair p(fields, fields, "ulimit -f 1; trap '' XFSZ");
    tmux_session &t = p.ta;
    ASSERT_TRUE(p.started()) << t.capture();
    write_file_text(p.a_file("old.txt"), std::string(499, 'o') + "\n");
    for (tmux_session *s : {&t, &p.tb}) {
        s->keys({"M-l"});
        ASSERT_TRUE(s->answer("Enter session 0 log file: ", "rx.log")) << s->capture();
        ASSERT_TRUE(s->wait_in_row(STATUS_0, "LOG")) << s->capture();
    }
    std::vector<std::string> frames = {p.channel, "--flags", "20"};
    for (int i = 0; i < 12; ++i) {
        char text[96];
        std::snprintf(text, sizeof text, "N0XYZ>N0QQQ:<UI>line %02d of the text that fills the disk\\r", i);
        frames.push_back("--send");
        frames.push_back(text);
    }
    ASSERT_EQ(channel_tool(frames), 0);
    ASSERT_TRUE(wait_in_session(t, 0, "line 11")) << t.capture();
    ASSERT_TRUE(wait_in_session(p.tb, 0, "line 11")) << p.tb.capture();
    // A's first buffers went to its file; then a write failed and its log ended.
    EXPECT_TRUE(wait_in_session(t, 0, "  Error writing to \"rx.log\".")) << t.capture();
    EXPECT_TRUE(t.wait_gone_from_row(STATUS_0, "LOG")) << t.capture();
    p.tb.keys({"M-l"});
    ASSERT_TRUE(p.tb.wait_for(" Closing session 0 log file  rx.log")) << p.tb.capture();
    EXPECT_TRUE(p.tb.wait_gone_from_row(STATUS_0, "LOG")) << p.tb.capture();
    EXPECT_EQ(session_rows(p.tb, 0).find("Error"), std::string::npos) << p.tb.capture();
    std::string whole;
    wait_until(
        [&] {
            whole = file_contents(p.b_file("rx.log"));
            return whole.size() > 512;
        },
        ANSWER_WAIT_MS);
    ASSERT_GT(whole.size(), 512u);
    EXPECT_EQ(file_contents(p.a_file("rx.log")), whole.substr(0, 512));

    // Appending a dump to a file the disk has hardly room for: the old text stays.
    t.keys({"M-w"});
    ASSERT_TRUE(t.answer("Enter scrollback dump file: ", "old.txt")) << t.capture();
    ASSERT_TRUE(t.answer("File already exists.  Overwrite/Append/Cancel? [O/A/C] : ", "a")) << t.capture();
    EXPECT_TRUE(wait_in_session(t, 0, "  Error writing to \"old.txt\".")) << t.capture();
    std::string old = file_contents(p.a_file("old.txt"));
    EXPECT_EQ(old.substr(0, 500), std::string(499, 'o') + "\n");
    EXPECT_LE(old.size(), 512u);
    EXPECT_FALSE(t.pane_dead());
}

TEST(Operator, PauseDatagramAndShell)
{
    station_pair p;
    ASSERT_TRUE(p.started()) << p.ta.capture();

    // Alt-M: a datagram to B; Esc at the path sends nothing.
    p.ta.keys({"M-m"});
    ASSERT_TRUE(p.ta.answer("Message Path : ", "N0BBB")) << p.ta.capture();
    ASSERT_TRUE(p.ta.answer("Message : ", "ping over the air")) << p.ta.capture();
    EXPECT_TRUE(wait_in_session(p.tb, 0, "Datagram from N0AAA:\nping over the air")) << p.tb.capture();
    p.ta.keys({"M-m"});
    ASSERT_TRUE(p.ta.wait_in_row(INPUT_ROW, "Message Path : ")) << p.ta.capture();
    p.ta.keys({"F3"});
    ASSERT_TRUE(p.ta.wait_in_row(INPUT_ROW, "Message Path : N0BBB")) << "the template" << p.ta.capture();
    p.ta.keys({"Escape"});
    pause_ms(1500);
    EXPECT_EQ(count_of(session_rows(p.tb, 0), "Datagram from N0AAA"), 1) << p.tb.capture();

    // Alt-Z: the shell, and back to the same screen.
    pause_ms(300);
    std::string before = p.ta.capture();
    p.ta.keys({"M-z"});
    ASSERT_TRUE(p.ta.wait_gone_from_row(STATUS_0, "N0AAA")) << p.ta.capture();
    // The shell starts below the hint the screen showed.
    EXPECT_TRUE(p.ta.wait_for("Type \"EXIT\" to return to VELMORIX.")) << p.ta.capture();
    pause_ms(300);
    p.ta.type("echo shell is $((40 + 2))");
    p.ta.keys({"Enter"});
    EXPECT_TRUE(p.ta.wait_for("shell is 42")) << p.ta.capture();
    p.ta.type("exit");
    p.ta.keys({"Enter"});
    EXPECT_TRUE(p.ta.wait_for("N0AAA-1")) << p.ta.capture();
    EXPECT_TRUE(wait_until([&] { return p.ta.capture() == before; }, ANSWER_WAIT_MS)) << p.ta.capture();

    // Alt-P freezes A's screen while B's lines arrive and are acknowledged.
    ASSERT_TRUE(connect_a_to_b(p)) << p.ta.capture() << p.tb.capture();
    pause_ms(500);
    ASSERT_TRUE(p.ta.wait_gone_from_row(STATUS_0, "║ TX")) << p.ta.capture();
    std::string unfrozen = p.ta.capture();
    p.ta.keys({"M-p"});
    ASSERT_TRUE(p.ta.wait_for("Entire screen has been frozen.  Press any key to resume.")) << p.ta.capture();
    std::string frozen = p.ta.capture();
    p.tb.type("typed during the freeze");
    p.tb.keys({"Enter"});
    p.tb.type("and another line");
    p.tb.keys({"Enter"});
    EXPECT_TRUE(wait_in_session(p.tb, 0, "and another line")) << p.tb.capture();
    // B's outstanding-frame map empties: A took both frames.
    EXPECT_TRUE(p.tb.wait_in_row(STATUS_0, "∙∙∙∙∙∙∙∙║", AIR_WAIT_MS)) << p.tb.capture();
    EXPECT_EQ(p.ta.capture(), frozen);
    p.ta.keys({"F9"});
    EXPECT_TRUE(wait_in_session(p.ta, 0, "typed during the freeze\nand another line")) << p.ta.capture();
    EXPECT_EQ(row_of(p.ta, INPUT_ROW).find("frozen"), std::string::npos) << p.ta.capture();
    EXPECT_TRUE(p.ta.wait_gone_from_row(STATUS_0, "║ TX")) << p.ta.capture();
    EXPECT_TRUE(wait_until([&] { return screen_rows(p.ta.capture(), 12, 24) == screen_rows(unfrozen, 12, 24); },
                           ANSWER_WAIT_MS))
        << p.ta.capture();
}

// True once the process has ended (gone, or a zombie nobody reaped yet).
bool process_ended(int pid)
{
    std::string stat = file_contents("/proc/" + std::to_string(pid) + "/stat");
    size_t paren = stat.rfind(')');
    return stat.empty() || (paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z');
}

TEST(Operator, TerminalHangUpDuringTheShellEndsTheProgram)
{
    // The interactive shell takes the terminal's foreground, so the hang-up
    // signal reaches the shell alone: the program must see the hang-up on
    // its own and end, not run on without a terminal.
    station_pair p;
    ASSERT_TRUE(p.started()) << p.ta.capture();
    p.ta.keys({"M-z"});
    ASSERT_TRUE(p.ta.wait_for("Type \"EXIT\" to return to VELMORIX.")) << p.ta.capture();
    int pid = p.ta.child_pid();
    ASSERT_GT(pid, 0);
    p.ta.tmux({"kill-server"});
    bool ended = wait_until([&] { return process_ended(pid); }, ANSWER_WAIT_MS, 100);
    EXPECT_TRUE(ended);
    if (!ended)
        kill(pid, SIGKILL);
}

TEST(Operator, BadKeysAndBadNamesLeaveItRunning)
{
    station_pair p;
    ASSERT_TRUE(p.started()) << p.ta.capture();
    tmux_session &t = p.ta;
    make_dir(p.a_file("subdir"));
    ASSERT_EQ(mkfifo(p.a_file("pipe").c_str(), 0644), 0);
    write_file_text(p.a_file("exists.txt"), "keep me\n");

    // Unconnected: the connect prompt and the exit question.
    t.keys({"M-c"});
    ASSERT_TRUE(t.wait_in_row(INPUT_ROW, "Connect to: "));
    hammer(t);
    t.keys({"Escape"});
    t.keys({"M-x"});
    ASSERT_TRUE(t.wait_in_row(INPUT_ROW, "Are you sure you wish to EXIT VELMORIX? [Y/N] : "));
    hammer(t);
    t.keys({"Enter"});
    hammer(t);  // keys in the main loop of an unconnected session
    pause_ms(500);
    ASSERT_FALSE(t.pane_dead()) << t.capture();
    ASSERT_TRUE(connect_a_to_b(p)) << t.capture() << p.tb.capture();

    // Connected: a half-typed line survives every prompt.
    const std::string half = "half a line";
    t.type(half);
    ASSERT_TRUE(t.wait_in_row(INPUT_ROW, half));
    const std::string question = "File already exists.  Overwrite/Append/Cancel? [O/A/C] : ";
    struct row {
        const char *name;
        std::vector<std::string> open;  // keys that bring the prompt up
        std::string prompt;
        const char *leave;  // the key that ends it
    } rows[] = {
        {"message path", {"M-m"}, "Message Path : ", "Escape"},
        {"message", {"M-m", "N", "0", "B", "B", "B", "Enter"}, "Message : ", "Escape"},
        {"upload", {"M-u"}, "Enter session 0 upload (transmit) file: ", "Escape"},
        {"log", {"M-l"}, "Enter session 0 log file: ", "Escape"},
        {"snapshot", {"M-f"}, "Enter session 0 snapshot file: ", "Escape"},
        {"dump", {"M-w"}, "Enter scrollback dump file: ", "Escape"},
        {"overwrite question", {"M-f", "e", "x", "i", "s", "t", "s", ".", "t", "x", "t", "Enter"}, question, "Escape"},
        {"disconnect question", {"M-d"}, "Are you sure you wish to DISCONNECT? [Y/N] : ", "Enter"},
    };
    for (const auto &r : rows) {
        t.keys(r.open);
        ASSERT_TRUE(t.wait_in_row(INPUT_ROW, r.prompt)) << r.name << t.capture();
        hammer(t);
        t.keys({r.leave});
        EXPECT_TRUE(t.wait_in_row(INPUT_ROW, half)) << r.name << t.capture();
        EXPECT_FALSE(t.pane_dead()) << r.name;
        EXPECT_NE(row_of(t, STATUS_0).find("N0AAA ←→ N0BBB"), std::string::npos) << r.name << t.capture();
    }
    EXPECT_EQ(file_contents(p.a_file("exists.txt")), "keep me\n");

    // Bad names: a missing file, a directory and a FIFO to upload, a directory to log to.
    struct name_row {
        std::vector<std::string> open;
        const char *name;
        const char *notice;
    } names[] = {
        {{"M-u"}, "nosuch.txt", "Error opening 'nosuch.txt' : No such file or directory"},
        {{"M-u"}, "subdir", "Error opening 'subdir' : Is a directory"},
        {{"M-u"}, "pipe", "Error opening 'pipe' : not a regular file"},  // no writer: never waits
        {{"M-l"}, "subdir", "Unable to open \"subdir\" for writing."},
    };
    for (const auto &r : names) {
        t.keys(r.open);
        ASSERT_TRUE(t.wait_in_row(INPUT_ROW, ": ")) << t.capture();
        t.keys({"C-u"});  // a control character in the answer, removed again
        t.keys({"BSpace"});
        for (int i = 0; i < 20; ++i)
            t.keys({"DC"});
        t.type(r.name);
        t.keys({"Enter"});
        if (r.open[0] == "M-l") {
            ASSERT_TRUE(t.answer(question, "o")) << t.capture();
        }
        EXPECT_TRUE(t.wait_in_row(INPUT_ROW, r.notice)) << r.name << t.capture();
        EXPECT_TRUE(t.wait_in_row(INPUT_ROW, half)) << "after the notice" << t.capture();
    }
    EXPECT_EQ(columns(row_of(t, STATUS_0), 13, 3), "   ") << "no log" << t.capture();

    // The typed line itself: a flood stops at the line's room; it goes out
    // whole. (Esc and a letter read together are Alt and the letter: the
    // flood waits until Esc has erased the line.)
    t.keys({"Escape"});
    EXPECT_TRUE(t.wait_gone_from_row(INPUT_ROW, half)) << t.capture();
    t.type("y", 300);
    t.keys({"F9", "F12", "IC", "DC", "Enter"});
    EXPECT_TRUE(wait_in_session(p.tb, 0, std::string(78, 'y'))) << p.tb.capture();
    pause_ms(500);
    EXPECT_EQ(session_rows(p.tb, 0).find(std::string(79, 'y')), std::string::npos) << p.tb.capture();
    t.type("after all that");
    t.keys({"Enter"});
    EXPECT_TRUE(wait_in_session(p.tb, 0, "after all that")) << p.tb.capture();
    EXPECT_FALSE(t.pane_dead());
}

// B disappears while A uploads to it: once A's link is lost, the upload
// stops with the count of bytes B acknowledged, the DISCONNECTED notice is
// in view, and nothing after the loss is shown as sent.
TEST(Operator, UploadStopsWhenItsLinkIsLost)
{
    station_pair p({"ack_timeout=5", "max_retries=1"}, {});
    ASSERT_TRUE(p.started()) << p.ta.capture();
    ASSERT_TRUE(connect_a_to_b(p)) << p.ta.capture() << p.tb.capture();
    std::string text;
    for (int i = 0; i < 300; ++i)
        text += "LINE " + std::to_string(i) + " of a long upload\n";
    text += "LAST LINE OF THE FILE\n";
    write_file_text(p.a_file("upload.txt"), text);
    p.ta.keys({"M-u"});
    ASSERT_TRUE(p.ta.answer("Enter session 0 upload (transmit) file: ", "upload.txt")) << p.ta.capture();
    ASSERT_TRUE(wait_in_session(p.tb, 0, "LINE 5 of")) << p.tb.capture();
    p.tb.tmux({"kill-server"});  // B's terminal hangs up: B is gone
    std::string screen;
    ASSERT_TRUE(p.ta.wait_for(" * Link lost: upload stopped, ", AIR_WAIT_MS, &screen)) << p.ta.capture();
    std::smatch m;
    std::string notice = screen_row(screen, INPUT_ROW);
    ASSERT_TRUE(std::regex_search(notice, m, std::regex("upload stopped, ([0-9]+) of ([0-9]+) bytes acknowledged")))
        << notice;
    EXPECT_EQ(std::stoul(m[2]), text.size());
    EXPECT_LT(std::stoul(m[1]), text.size());
    EXPECT_NE(screen.find("***** DISCONNECTED from N0BBB"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("LAST LINE OF THE FILE"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("Upload complete."), std::string::npos) << screen;
}
