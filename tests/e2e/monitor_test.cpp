// Velmorix as a channel monitor in a real terminal: frames sent on the
// simulated channel show up decoded in the session window the display
// rules choose; a frame to repeat goes out with the H bit set; scroll-back
// works from the keyboard.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "e2e/e2e_support.h"
#include "support/test_support.h"

namespace {

// Session 0 rows 1-11 (status 12), session 1 rows 13-23 (status 24).
std::string session_rows(tmux_session &t, int s)
{
    return s == 0 ? screen_rows(t.capture(), 1, 11) : screen_rows(t.capture(), 13, 23);
}

// Waits (bounded) until session s's window shows `text`: mostly what came
// over the air.
bool wait_in_session(tmux_session &t, int s, const std::string &text, int timeout_ms = AIR_WAIT_MS)
{
    return s == 0 ? t.wait_in_rows(1, 11, text, timeout_ms) : t.wait_in_rows(13, 23, text, timeout_ms);
}

void send(const std::string &channel, const std::vector<std::string> &frame_args)
{
    std::vector<std::string> args{channel, "--flags", "20"};
    args.insert(args.end(), frame_args.begin(), frame_args.end());
    ASSERT_EQ(channel_tool(args), 0);
}

const std::vector<std::string> TERM_ENV = {"TERM=tmux-256color", "LANG=C.UTF-8"};

} // namespace

TEST(Monitor, FramesShowInTheSessionTheDisplayRulesChoose)
{
    scratch_dir root;
    std::string ch = unique_channel();
    std::filesystem::create_directory(root.file("a"));
    std::filesystem::create_directory(root.file("b"));
    // A: both sessions idle and showing others: other traffic goes to session 1,
    // with hex dumps there. B: session 1 hides others, so they go to session 0;
    // B also accepts frames with a bad check sequence.
    test_station a(root.file("a"), ch, {"mycall=N0AAA", "display_unconnected.1.show_hex=YES"});
    test_station b(root.file("b"), ch,
                   {"mycall=N0BBB", "display_unconnected.1.show_others=NO", "accept_crc_errors=YES"});
    tmux_session ta, tb;
    ta.start(a.command(), TERM_ENV);
    tb.start(b.command(), TERM_ENV);
    ASSERT_TRUE(ta.wait_for("N0AAA-1")) << ta.capture();
    ASSERT_TRUE(tb.wait_for("N0BBB-1")) << tb.capture();

    send(ch, {"--send", "N0CALL-1>N0AAA,RELAY*:<I C P NS=2 NR=3>hello there"});
    ASSERT_TRUE(wait_in_session(ta, 0, "N0CALL-1>N0AAA [via RELAY*]  <I (Text) (P) R3 S2>:")) << ta.capture();
    EXPECT_NE(session_rows(ta, 0).find("hello there"), std::string::npos);
    // For A, not for B: B shows it as other traffic, in its session 0.
    ASSERT_TRUE(wait_in_session(tb, 0, "N0CALL-1>N0AAA [via RELAY*]  <I (Text) (P) R3 S2>:")) << tb.capture();

    send(ch, {"--send", "N0XYZ>N0QQQ:<UI>monitor text"});
    ASSERT_TRUE(wait_in_session(ta, 1, "N0XYZ>N0QQQ  <UI (Text)>:")) << ta.capture();
    std::string s1 = session_rows(ta, 1);
    EXPECT_NE(s1.find(std::string(78, '~')), std::string::npos) << s1;
    EXPECT_NE(s1.find("0x0000 : 9C 60 A2 A2 A2 40 E0"), std::string::npos) << s1;  // N0QQQ, a command
    EXPECT_NE(s1.find("monitor text"), std::string::npos) << s1;
    ASSERT_TRUE(wait_in_session(tb, 0, "N0XYZ>N0QQQ  <UI (Text)>:")) << tb.capture();
    EXPECT_EQ(session_rows(tb, 1).find("N0XYZ"), std::string::npos) << "B's session 1 hides others";

    // A NET/ROM routing broadcast: FF, the alias, one 21-byte entry (the
    // entry's alias "DEST  " keeps its blanks inside the %10s field).
    send(ch, {"--send", "N0NOD>NODES:<UI PID=CF HEX>FF4E4F44453120"
                        "9C6088A6A84060" "444553542020" "9C609C84A44060" "C0"});
    ASSERT_TRUE(wait_in_session(ta, 1, "NET/ROM: Routing for NODE1")) << ta.capture();
    EXPECT_NE(session_rows(ta, 1).find("     N0DST     DEST           N0NBR 192"), std::string::npos)
        << ta.capture();

    // A bad check sequence: shown by B only.
    send(ch, {"--bad-fcs", "--send", "N0ERR>N0QQQ:<UI>garbled"});
    ASSERT_TRUE(wait_in_session(tb, 0, "BAD CRC:\nN0ERR>N0QQQ  <UI (Text)>:\ngarbled")) << tb.capture();
    pause_ms(500);
    EXPECT_EQ(ta.capture().find("garbled"), std::string::npos) << ta.capture();
    EXPECT_EQ(ta.capture().find("BAD CRC"), std::string::npos);
}

TEST(Monitor, FrameToRepeatGoesOutWithTheHBitSet)
{
    scratch_dir root;
    std::string ch = unique_channel();
    test_station a(root.path, ch, {"mycall=N0AAA"});
    tmux_session ta;
    ta.start(a.command(), TERM_ENV);
    ASSERT_TRUE(ta.wait_for("N0AAA-1")) << ta.capture();
    std::string out = root.file("frames.txt");
    tmux_session listener;
    listener.start("sh -c " + sh_quote(sh_quote(VELMORIX_CHANNEL_BINARY) + " " + ch + " --frames > " + sh_quote(out)));
    wait_for_stations(ch, 2);
    send(ch, {"--send", "N0XYZ>N0QQQ,N0AAA-1:<UI>please repeat"});
    std::string frames;
    wait_until(
        [&] {
            frames = file_contents(out);
            return frames.find("N0AAA-1*") != std::string::npos;
        },
        AIR_WAIT_MS, 100);
    EXPECT_NE(frames.find("ok N0XYZ>N0QQQ,N0AAA-1:<UI C PID=F0>please repeat"), std::string::npos) << frames;
    EXPECT_NE(frames.find("ok N0XYZ>N0QQQ,N0AAA-1*:<UI C PID=F0>please repeat"), std::string::npos) << frames;
}

TEST(Monitor, ScrollBackFromTheKeyboard)
{
    scratch_dir root;
    std::string ch = unique_channel();
    // Other stations' text, without headers, in session 0 (the keyboard session).
    test_station a(root.path, ch,
                   {"mycall=N0AAA", "display_unconnected.0.show_headers=NO", "display_unconnected.1.show_others=NO"});
    tmux_session t;
    t.start(a.command(), TERM_ENV);
    ASSERT_TRUE(t.wait_for("N0AAA-1")) << t.capture();
    std::vector<std::string> frames;
    for (int i = 0; i < 30; ++i) {
        char text[32];
        std::snprintf(text, sizeof text, "line %02d\\r", i);
        frames.push_back("--send");
        frames.push_back(std::string("N0XYZ>N0QQQ:<UI>") + text);
    }
    send(ch, frames);
    ASSERT_TRUE(wait_in_session(t, 0, "line 29")) << t.capture();
    EXPECT_EQ(session_rows(t, 0).find("line 10"), std::string::npos) << "scrolled off";

    t.keys({"Up"});
    ASSERT_TRUE(wait_in_session(t, 0, "line 18")) << t.capture();
    EXPECT_NE(screen_row(t.capture(), 12).find("∙Keyboard∙ ↕"), std::string::npos) << "the mark: more above";
    t.keys({"PPage"});
    ASSERT_TRUE(wait_in_session(t, 0, "line 08")) << t.capture();
    t.keys({"Home"});
    ASSERT_TRUE(wait_in_session(t, 0, "line 00")) << t.capture();
    EXPECT_NE(screen_row(t.capture(), 12).find("∙Keyboard∙ ↓"), std::string::npos) << "the mark: at the top";

    // Text arriving during the view is stored, not shown.
    send(ch, {"--send", "N0XYZ>N0QQQ:<UI>late arrival\\r"});
    pause_ms(1500);
    EXPECT_EQ(t.capture().find("late arrival"), std::string::npos) << t.capture();
    t.keys({"End"});
    ASSERT_TRUE(wait_in_session(t, 0, "late arrival")) << t.capture();
    EXPECT_NE(screen_row(t.capture(), 12).find("∙Keyboard∙  "), std::string::npos) << "no mark at the live end";

    // Enter also ends the view.
    t.keys({"Up", "Up"});
    pause_ms(300);
    EXPECT_EQ(session_rows(t, 0).find("late arrival"), std::string::npos);
    t.keys({"Enter"});
    ASSERT_TRUE(wait_in_session(t, 0, "late arrival")) << t.capture();
}

TEST(Monitor, FirstFrameOfALongKeyUpShowsBeforeItEnds)
{
    // Seven frames of 200 characters in one key-up hold the channel for
    // about ten seconds; the first is on the screen long before the last.
    scratch_dir root;
    std::string ch = unique_channel();
    std::filesystem::create_directory(root.file("a"));
    test_station a(root.file("a"), ch, {"mycall=N0AAA"});
    tmux_session ta;
    ta.start(a.command(), TERM_ENV);
    ASSERT_TRUE(ta.wait_for("N0AAA-1")) << ta.capture();

    std::vector<std::string> args{ch, "--flags", "20"};
    for (int i = 1; i <= 7; ++i) {
        std::string info = "FRAME" + std::to_string(i) + "-";
        while (info.size() < 200)
            info += char('a' + info.size() % 26);
        args.push_back("--send");
        args.push_back("N0XYZ>N0QQQ:<UI>" + info);
    }
    std::atomic<bool> sent{false};
    int status = -1;
    std::thread sender([&] {
        status = channel_tool(args);
        sent = true;
    });
    bool first_seen = ta.wait_for("FRAME1-", AIR_WAIT_MS);
    bool during_key_up = !sent;
    bool last_seen = ta.wait_for("FRAME7-", AIR_WAIT_MS);
    sender.join();
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(first_seen) << ta.capture();
    EXPECT_TRUE(during_key_up) << "the first frame showed only after the key-up";
    EXPECT_TRUE(last_seen) << ta.capture();
}
