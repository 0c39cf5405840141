// Heard lists: sequences of received frames on the fake clock and the
// entries they leave, the list texts compared whole in a window and across
// a link, and the heard-list screens driven through the key queue.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "core/keybd.h"
#include "monitor/heard.h"
#include "remote/remote_fixture.h"
#include "ui/input_line.h"
#include "ui/session_fixture.h"

namespace {

// Local times are read in UTC: the fake clock starts on Thu 2026-01-01 00:00:00.
void use_utc()
{
    // tzset makes the C library take up the changed TZ; the list times are local times, so the
    // fixed texts expected below would otherwise depend on the machine's own zone.
    setenv("TZ", "UTC", 1);
    tzset();
}

// A frame as reception decodes it, logged after the clock moved on `seconds`.
struct heard_step {
    frame_spec frame;
    // The clock moves before the frame is logged, so the first frame of a sequence is heard one
    // second after the start unless the step says 0.
    int seconds = 1;
};

// Logs a frame straight into the heard lists, without passing through AX25_level2_rx. The decoded
// frame belongs to this helper, which must release it after log_heard is done with it. A failed
// ASSERT only leaves this function; the calling test goes on.
void hear(const frame_spec &f)
{
    rx_frame raw = raw_frame(f);
    ax25_frame *frame = decode_frame(&raw);
    ASSERT_NE(frame, nullptr);
    log_heard(frame);
    release_frame(frame);
}

// An entry in short: call, frames/bytes, flags (T, I, N), node name, path.
std::string entry_text(const heard_entry &e)
{
    std::string t = cvt_AX25_addr_to_str(&e.call);
    t += " " + std::to_string(e.n_frames) + "/" + std::to_string(e.n_bytes) + " ";
    t += (e.flags & HEARD_TEXT) ? "T" : "-";
    t += (e.flags & HEARD_IP) ? "I" : "-";
    t += (e.flags & HEARD_NETROM) ? "N" : "-";
    // Name and path are added only when not empty, so an entry without them ends at its flags with
    // no trailing blank.
    if (e.node_name[0])
        t += std::string(" ") + e.node_name;
    if (e.path[0])
        t += std::string(" ") + e.path;
    return t;
}

// A list's entries in index order.
std::vector<std::string> entries(const heard_list &list)
{
    std::vector<std::string> out;
    // This is slot order, not the newest-first order of the displays, which is what lets the tests
    // see which slot a new station took over.
    for (int i = 0; i < list.count; ++i)
        out.push_back(entry_text(list.entries[i]));
    return out;
}

// The addresses must go in as destination, source, then digipeaters. A '*' after a digipeater
// marks it as having repeated the frame; only those count towards the path. Control 0x03 is a UI
// frame and the default pid 0xF0 means no layer 3 protocol.
frame_spec ui(const std::string &dest, const std::string &src, const std::string &info, int pid = 0xF0,
              std::vector<std::string> digis = {})
{
    frame_spec f;
    f.addrs = {dest, src};
    f.addrs.insert(f.addrs.end(), digis.begin(), digis.end());
    f.control = 0x03;
    f.pid = pid;
    f.info = info;
    return f;
}

frame_spec i_frame(const std::string &src, const std::string &info)
{
    frame_spec f;
    f.addrs = {"VM0ABC", src};
    f.control = 0x00;
    f.pid = 0xF0;
    f.info = info;
    return f;
}

// For S and U frames: pid and info stay at the defaults of frame_spec, as these frames add nothing
// to the byte count.
frame_spec control_only(const std::string &src, uint8_t control)
{
    frame_spec f;
    f.addrs = {"VM0ABC", src};
    f.control = control;
    return f;
}

class heard_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        use_utc();
        set_up_sessions(1);
    }

    // A step of 0 seconds leaves the clock alone, so neighbouring frames can share one time.
    void run(const std::vector<heard_step> &steps)
    {
        for (const heard_step &s : steps) {
            fake_clock_advance_ns(uint64_t(s.seconds) * 1000000000ull);
            hear(s.frame);
        }
    }
};

// The calls are N0XX, N1XX and so on, each heard once with one byte of text, hence the "1/1 T--"
// in the expected entries.
std::vector<heard_step> distinct_stations(int n, int seconds_apart)
{
    std::vector<heard_step> steps;
    for (int i = 0; i < n; ++i)
        steps.push_back({ui("CQ", "N" + std::to_string(i) + "XX", "x"), seconds_apart});
    return steps;
}

// Both expected lists are in slot order, as entries() gives them.
struct sequence_case {
    const char *name;
    std::vector<heard_step> steps;
    std::vector<std::string> stations;
    std::vector<std::string> nodes;
};

} // namespace

TEST_F(heard_test, FrameSequencesLeaveTheseEntries)
{
    // The whole path has 75 characters: 5 for "[via ", 63 for seven calls, 6 commas and the
    // bracket. Cut to 80 - 7 = 73 it ends in "N7AAAA-1".
    const std::string long_path = "[via N1AAAA-15,N2AAAA-15,N3AAAA-15,N4AAAA-15,N5AAAA-15,N6AAAA-15,N7AAAA-15]";
    // N0XX to N17XX fill the 18 slots; N18XX then replaces N0XX in slot 0, the one heard longest
    // ago.
    std::vector<heard_step> nineteen = distinct_stations(19, 1);
    // All 18 stations share one time, so only the slot number can decide. VM9NEW, a second later,
    // takes slot 0; that slot is now newer than the rest, so VM9TWO takes slot 1.
    std::vector<heard_step> equal_times = distinct_stations(18, 0);
    equal_times.push_back({ui("CQ", "VM9NEW", "x"), 1});
    equal_times.push_back({ui("CQ", "VM9TWO", "x"), 1});
    std::vector<std::string> after_nineteen;
    after_nineteen.push_back("N18XX 1/1 T--");
    for (int i = 1; i < 18; ++i)
        after_nineteen.push_back("N" + std::to_string(i) + "XX 1/1 T--");
    std::vector<std::string> after_equal = {"VM9NEW 1/1 T--", "VM9TWO 1/1 T--"};
    for (int i = 2; i < 18; ++i)
        after_equal.push_back("N" + std::to_string(i) + "XX 1/1 T--");

    const sequence_case cases[] = {
        {"I and UI frames add their bytes and the text flag",
         {{i_frame("N0AAA", "hello")}, {ui("CQ", "N0AAA", "abc")}},
         {"N0AAA 2/8 T--"},
         {}},
        {"S and U frames count without bytes or flags",
         {{control_only("N0AAA", 0x3F)}, {control_only("N0AAA", 0x01)}, {control_only("N0AAA", 0x53)}},
         {"N0AAA 3/0 ---"},
         {}},
        {"NET/ROM and IP protocol identifiers",
         {{ui("NODES", "N0NET", "\xff" "abc", 0xCF)}, {ui("QST", "N0IP", "datagram", 0xCC)}},
         {"N0NET 1/4 T-N", "N0IP 1/8 TI-"},
         {}},
        {"the path follows the last frame",
         {{ui("CQ", "N0AAA", "a", 0xF0, {"D1*", "D2*"})}, {ui("CQ", "N0BBB", "b")},
          {ui("CQ", "N0BBB", "b", 0xF0, {"D1*", "D2"})}, {ui("CQ", "N0CCC", "c", 0xF0, {"D1", "D2"})}},
         {"N0AAA 1/1 T-- [via D1,D2]", "N0BBB 2/2 T-- [via D1]", "N0CCC 1/1 T--"},
         {}},
        {"heard directly after a digipeater: no path",
         {{ui("CQ", "N0AAA", "a", 0xF0, {"D1*"})}, {ui("CQ", "N0AAA", "a")}},
         {"N0AAA 2/2 T--"},
         {}},
        {"node beacons go to the nodes list only, other frames of the node to stations",
         {{ui("ID", "N0NOD", "BASE:N0NOD/N")}, {ui("id", "N0NOD", "x BASE/N")}, {i_frame("N0NOD", "data")}},
         {"N0NOD 1/4 T--"},
         {"N0NOD 2/0 --- BASE"}},
        {"ID-1 is no beacon, nor text without /N",
         {{ui("ID-1", "N0AAA", "BASE/N")}, {ui("ID", "N0BBB", "BASE/X")}},
         {"N0AAA 1/6 T--", "N0BBB 1/6 T--"},
         {}},
        {"/N alone names the node by its call; a long name keeps 9 characters",
         {{ui("ID", "N0AAA-7", "/N")}, {ui("ID", "N0BBB", "node: LONGNODENAME/N")}, {ui("ID", "N0CCC", "x\t/NET")}},
         {},
         {"N0AAA-7 1/0 --- N0AAA-7", "N0BBB 1/0 --- LONGNODEN", "N0CCC 1/0 --- N0CCC"}},
        {"a path is cut at the screen width less 7",
         {{ui("CQ", "N0AAA", "a", 0xF0,
              {"N1AAAA-15*", "N2AAAA-15*", "N3AAAA-15*", "N4AAAA-15*", "N5AAAA-15*", "N6AAAA-15*", "N7AAAA-15*"})}},
         {"N0AAA 1/1 T-- " + long_path.substr(0, 73)},
         {}},
        {"the 19th station takes the slot of the least recently heard", nineteen, after_nineteen, {}},
        {"among equal times the lowest index goes first", equal_times, after_equal, {}},
    };
    for (const sequence_case &c : cases) {
        // The lists are global and would carry over from case to case. The clock is not set back,
        // which does no harm as only the order of times matters here.
        clear_heard_lists();
        run(c.steps);
        EXPECT_EQ(entries(stations_heard), c.stations) << c.name;
        EXPECT_EQ(entries(nodes_heard), c.nodes) << c.name;
    }
}

TEST_F(heard_test, EveryUpdateSetsChangedAndTheTime)
{
    hear(ui("CQ", "N0AAA", "a"));
    EXPECT_EQ(stations_heard.changed, 1);
    EXPECT_EQ(stations_heard.entries[0].last_heard, int32_t(host_calendar_time()));
    // The two lists have separate flags: a station frame must leave that of the nodes alone.
    EXPECT_EQ(nodes_heard.changed, 0);
    hear(ui("ID", "N0AAA", "X/N"));
    EXPECT_EQ(nodes_heard.changed, 1);
}

// Goes through the real receive entry point instead of hear(), to show that reception itself does
// the logging, and just once per frame.
TEST_F(heard_test, ReceptionLogsEveryDecodedFrame)
{
    rx_frame raw = raw_frame(ui("CQ", "N0AAA", "hello"));
    AX25_level2_rx(&raw);
    EXPECT_EQ(entries(stations_heard), std::vector<std::string>{"N0AAA 1/5 T--"});
}

// The text has the weekday, month, day and time but no year. 1767225600 is the start of 2026; 40
// days on is February 10, and 3723 seconds are 01:02:03.
TEST_F(heard_test, TimeTextIsNineteenCharactersOfLocalTime)
{
    EXPECT_STREQ(heard_time_text(0), "Thu Jan 01 00:00:00");
    EXPECT_STREQ(heard_time_text(1000000000), "Sun Sep 09 01:46:40");
    EXPECT_STREQ(heard_time_text(1767225600 + 86400 * 40 + 3723), "Tue Feb 10 01:02:03");
}

namespace {

// The text rows 1..n of a window, trailing blanks removed, joined with line feeds.
std::string window_rows(uint16_t top, uint16_t n)
{
    std::string text;
    for (uint16_t y = top; y < top + n; ++y) {
        std::string row = row_text(y, 1, max_line_len);
        // For a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole row
        // is erased and just its line feed remains.
        row.erase(row.find_last_not_of(' ') + 1);
        text += row + "\n";
    }
    return text;
}

} // namespace

TEST_F(heard_test, ListsWrittenIntoAWindow)
{
    uint16_t wnd = open_doswindow(0, nullptr, 1, 1, 80, 24, 0x07);
    display_stations(wnd, 0);
    EXPECT_EQ(window_rows(1, 3), "\n                                   None heard\n\n");
    display_nodes(wnd, 0);
    EXPECT_EQ(window_rows(1, 3), "\n                                   None heard\n\n");

    hear(ui("CQ", "N0AAA", "hello", 0xCF));                             // 00:00:00
    fake_clock_advance_ns(2000000000ull);
    hear(ui("CQ", "N0BBB-12", "hi", 0xF0, {"D1*", "D2*"}));              // 00:00:02
    fake_clock_advance_ns(1000000000ull);
    hear(ui("ID", "N0NOD", "BASE/N", 0xF0, {"D1*"}));                    // 00:00:03
    // Without this the rows of the earlier texts could show through where the new list writes
    // nothing.
    erase_doswindow(wnd);
    display_stations(wnd, 0);
    // The latest station comes first although it sits in the second slot. The '*' marks a station
    // heard directly; N0BBB-12 came by digipeaters and has none. Its path is not shown on this
    // screen: the next entry follows on the very next row.
    EXPECT_EQ(window_rows(1, 6), "\n"
                                 "    Station          Last Time       #Times   Bytes   Flags\n"
                                 "\n"
                                 " A) N0BBB-12    Thu Jan 01 00:00:02       1       2   Text\n"
                                 " B) N0AAA    *  Thu Jan 01 00:00:00       1       5   Text   NET/ROM\n"
                                 "\n");
    erase_doswindow(wnd);
    display_nodes(wnd, 0);
    EXPECT_EQ(window_rows(1, 5), "\n"
                                 "    Node Name     Call Sign        Last Heard\n"
                                 "\n"
                                 " A) BASE          N0NOD       Thu Jan 01 00:00:03\n"
                                 "\n");
}

TEST_F(heard_test, PathsShownFromFortyThreeRows)
{
    // The window keeps its 20 rows both times; it is the height of the screen that decides. Row 5
    // lies right under entry A, where the path goes when it is shown.
    for (uint16_t rows : {uint16_t(25), uint16_t(50)}) {
        set_up_sessions(1, rows);
        clear_heard_lists();
        hear(ui("CQ", "N0AAA", "a", 0xF0, {"D1*", "D2*"}));
        uint16_t wnd = open_doswindow(0, nullptr, 1, 1, 80, 20, 0x07);
        display_stations(wnd, 0);
        std::string want = rows == 50 ? "    [via D1,D2]\n" : "\n";
        EXPECT_EQ(window_rows(5, 1), want) << rows << " rows";
        close_doswindow(wnd);
    }
}

TEST_F(heard_test, AFullListIsLabelledAToRNewestFirst)
{
    run(distinct_stations(18, 1));
    uint16_t wnd = open_doswindow(0, nullptr, 1, 1, 80, 24, 0x07);
    display_stations(wnd, 0);
    std::string text = window_rows(4, 18);
    std::string want;
    // Line i shows station 17 - i, heard at second 18 - i: A is N17XX at 00:00:18 and R is N0XX at
    // 00:00:01, since run() moves the clock before each frame.
    for (int i = 0; i < 18; ++i) {
        char line[100];
        std::snprintf(line, sizeof line, " %c) %-9s*  Thu Jan 01 00:00:%02d       1       1   Text\n", 'A' + i,
                      ("N" + std::to_string(17 - i) + "XX").c_str(), 18 - i);
        want += line;
    }
    EXPECT_EQ(text, want);
}

// Across a link: paths always shown, the closing line, and the empty texts.
class heard_remote_test : public remote_test {
protected:
    void SetUp() override
    {
        use_utc();
        remote_test::SetUp();
        clear_heard_lists();
    }
};

// "J" and "STATIONS" both ask for the stations, "N" and "NODES" for the nodes. An empty list is
// answered by its one sentence, without the closing line.
TEST_F(heard_remote_test, ListsSentAcrossTheLink)
{
    EXPECT_EQ(ask("J"), "No stations have been heard.\n");
    EXPECT_EQ(ask("NODES"), "No nodes have been heard.\n");
    hear(ui("CQ", "N0AAA", "hello"));
    hear(ui("ID", "N0NOD", "BASE/N", 0xF0, {"D1*"}));
    std::string t = heard_time_text(host_calendar_time());
    // A path line is 4 blanks and the path padded to 73 characters: all blank for a station heard
    // directly, 65 blanks after the 8 of "[via D1]". Trailing blanks are sent, so they are
    // compared too.
    std::string pad(73, ' ');
    EXPECT_EQ(ask("STATIONS"), "    Station          Last Time       #Times   Bytes   Flags\n\n"
                               " A) N0AAA    *  " + t + "       1       5   Text   \n" +
                                   "    " + pad + "\nEND OF LIST.\n");
    EXPECT_EQ(ask("N"), "    Node Name     Call Sign        Last Heard\n\n"
                        " A) BASE          N0NOD       " + t + "\n" +
                            "    [via D1]" + std::string(73 - 8, ' ') + "\nEND OF LIST.\n");
}

// The screens: keys queued before the screen opens are taken in order.
class heard_screen_test : public heard_test {
protected:
    void queue_keys(std::initializer_list<uint16_t> keys)
    {
        for (uint16_t k : keys)
            put_key(k);
    }

    // The screen as every full-screen view leaves it (the status lines
    // redrawn when the view ends).
    static std::vector<uint8_t> screen_between_views()
    {
        save_screen();
        restore_screen();
        return page_bytes();
    }

    static std::string key_text(const uint16_t *keys)
    {
        // The screens return a null pointer when left by Esc; this turns it into text that can be
        // compared like any other result.
        if (!keys)
            return "(none)";
        char text[2 * 76 + 1];
        return convert_keys_to_string(keys, text);
    }
};

// Shown newest first, A is N0CCC, B is N0BBB and C is N0AAA, the reverse of the slots. The connect
// text names the digipeaters backwards, from the one nearest to this station: heard via D1,D2,D3
// becomes "V D3 D2 D1".
TEST_F(heard_screen_test, LetterChoosesTheEntryOfTheDisplayOrder)
{
    hear(ui("CQ", "N0AAA", "a"));
    fake_clock_advance_ns(1000000000ull);
    hear(ui("CQ", "N0BBB", "b", 0xF0, {"D1*", "D2*", "D3*"}));
    fake_clock_advance_ns(1000000000ull);
    hear(ui("CQ", "N0CCC", "c", 0xF0, {"D1*"}));
    std::vector<uint8_t> before = screen_between_views();
    // With three entries D and R choose nothing, and the next three keys are no letters; all are
    // taken and ignored until 'b', which works in either case.
    queue_keys({'D', 'R', 0x3B00, 0x4800, '1', 'b'});
    EXPECT_EQ(key_text(stations_screen()), "~CN0BBB V D3 D2 D1");
    EXPECT_EQ(page_bytes(), before) << "the screen is restored";
    EXPECT_FALSE(key_pressed());
    queue_keys({'a'});
    EXPECT_EQ(key_text(stations_screen()), "~CN0CCC V D1");
    queue_keys({'C'});
    EXPECT_EQ(key_text(stations_screen()), "~CN0AAA");
    queue_keys({KEY_ESC});
    EXPECT_EQ(key_text(stations_screen()), "(none)");
}

// N0OTH was heard last and so is A; its beacon gave no name, so the call is used. With two entries
// 'c' is passed over. BASE is connected by name, not by N0NOD-3, with its path reversed.
TEST_F(heard_screen_test, NodeEntriesConnectByName)
{
    hear(ui("ID", "N0NOD-3", "BASE/N", 0xF0, {"D1*", "D2*"}));
    fake_clock_advance_ns(1000000000ull);
    hear(ui("ID", "N0OTH", "/N"));
    queue_keys({'c', 'a'});
    EXPECT_EQ(key_text(nodes_screen()), "~CN0OTH");
    queue_keys({'B'});
    EXPECT_EQ(key_text(nodes_screen()), "~CBASE V D2 D1");
}

TEST_F(heard_screen_test, DispatcherQueuesNothingAfterEsc)
{
    hear(ui("CQ", "N0AAA", "a"));
    queue_keys({KEY_ESC});
    EXPECT_EQ(stations_screen(), nullptr);
    EXPECT_FALSE(key_pressed());
}

TEST_F(heard_screen_test, ClearDialogAsksAndClearsOnYes)
{
    // Nothing heard: no dialog, the key stays queued.
    std::vector<uint8_t> before = screen_between_views();
    // With both lists empty the screen must return without reading a key; accept_key below finds
    // the same 'Y' still waiting.
    queue_keys({'Y'});
    clear_heard_screen();
    EXPECT_EQ(page_bytes(), before);
    EXPECT_EQ(accept_key(), 'Y');

    hear(ui("CQ", "N0AAA", "a"));
    hear(ui("CQ", "N0BBB", "b"));
    hear(ui("ID", "N0NOD", "BASE/N"));
    // 'x' and 0x3B00 answer nothing and the dialog keeps waiting; 'n' and Esc both leave the two
    // lists and the screen as they were.
    for (uint16_t answer : {uint16_t('n'), uint16_t(KEY_ESC)}) {
        queue_keys({'x', 0x3B00, answer});
        clear_heard_screen();
        EXPECT_EQ(stations_heard.count, 2);
        EXPECT_EQ(nodes_heard.count, 1);
        EXPECT_EQ(page_bytes(), before);
    }
    queue_keys({'y'});
    clear_heard_screen();
    EXPECT_EQ(stations_heard.count, 0);
    EXPECT_EQ(nodes_heard.count, 0);
    // Clearing also puts the display order back to slot i at place i, over all MAX_HEARD places
    // and not just those in use.
    for (int i = 0; i < MAX_HEARD; ++i)
        EXPECT_EQ(stations_heard.order[i], i);

    // The cleared list must work again: with a single entry 'B' is ignored and 'a' finds the new
    // station.
    hear(ui("CQ", "N0NEW", "n"));
    queue_keys({'B', 'a'});
    EXPECT_EQ(key_text(stations_screen()), "~CN0NEW");
}
