// The editor's sub-screens for one configuration, cell by cell: I/O ports
// with the port list of this computer, display options with their colour
// samples, beacon, welcome lines, remote access and function keys; and the
// rules of each (bit items, port 0, locks, item order, drive letters, line
// feeds, the welcome tidy, refused macros and paths).
#include "config/cfg_edit.h"

#include "config/editor_fixture.h"
#include "platform/host.h"

using namespace editor_test;

namespace {

// Entries whose range excludes 0 answer it with this text. The hex form has at least two digits,
// hence 0x00.
const char *const OUT_OF_RANGE_0 = "Value 0 (0x00) is out of range.";

class editor_screens : public editor_screen {
protected:
    void SetUp() override
    {
        // The base set-up runs first; then the host settings are emptied, because a port mapped in
        // an earlier test would otherwise still be listed.
        editor_screen::SetUp();
        host = host_settings{};
    }
};

} // namespace

TEST_F(editor_screens, PortScreenShowsTheSettingsAndThePortsOfThisComputer)
{
    cfg_work.ptt_active_high = 1;
    cfg_work.init_port = 0x3BC;
    cfg_work.init_value = 0xA5;
    // LPT2 is mapped to a path that does not exist and is therefore missing from the list expected
    // below, which names LPT1, COM1 and COM2.
    host.lpt[0] = "/dev/null";
    host.lpt[1] = "/nonexistent/parport1";
    host.com[0] = "/dev/null";
    host.com[1] = "/dev/zero";
    play(keys{KEY_ESC});
    EXPECT_EQ(edit_io_ports(cfg_work), 0);
    const shot &s = shots[0];
    // Window from column (80 - 52) / 2 - 5 = 9 to 71, rows 4 to 21, in 0x70.
    EXPECT_EQ(s.ch(9, 4), 0xC9);
    EXPECT_EQ(s.ch(71, 21), 0xBC);
    EXPECT_NE(s.row(4, 9, 71).find("I/O Port Options"), std::string::npos);
    EXPECT_EQ(s.attr(9, 4), 0x70);
    EXPECT_EQ(s.attr(40, 10), 0x70);
    // Sixteen rows inside hold the seventeen lines written from row 2: the
    // window scrolls once when the port list's line ends.
    const char *const lines[] = {
        " A.  Transmit Port ........................... 0x378",
        " B.  Transmit Bit ............................ 0x01",
        " C.  PTT Port ................................ 0x378",
        " D.  PTT Bit ................................. 0x02",
        " E.  PTT on when bit is ...................... HIGH",
        " F.  Receive Port ............................ 0x379",
        " G.  Receive Bit ............................. 0x08",
        " H.  Carrier Detect Port ..................... 0x379",
        " I.  Carrier Detect Bit ...................... 0x80",
        " J.  Carrier detected when bit is ............ LOW",
        " K.  Initialize Port at startup (0 = None) ... 0x3BC",
        " L.  Initialize to value ..................... 0xA5",
        "",
        " Base addresses of LPT and COM ports found in THIS computer:",
        "    LPT1:0x378",
        "    COM1:0x3F8    COM2:0x2F8",
    };
    for (uint16_t i = 0; i < std::size(lines); ++i)
        EXPECT_EQ(s.row(uint16_t(5 + i), 10, 70), lines[i]) << "row " << 5 + i;
    EXPECT_EQ(s.row(25), std::string(20, ' ') + "Enter choice (A-L), or [Esc] to exit.");

    // Nothing mapped: both lines empty.
    host = host_settings{};
    play(keys{KEY_ESC});
    edit_io_ports(cfg_work);
    EXPECT_EQ(shots[0].row(18, 10, 70), " Base addresses of LPT and COM ports found in THIS computer:");
    EXPECT_EQ(shots[0].row(19, 10, 70), "");
    EXPECT_EQ(shots[0].row(20, 10, 70), "");
}

TEST_F(editor_screens, PortItemsTheirRangesAndLocks)
{
    cfg_work.init_port = 0x3BC;
    // The bit item's prompt shows its value; 0x1FF is out of a bit's range.
    play(typed("G") + keys{KEY_ESC} + typed("b0x1FF\r\r0x40\r") + typed("A0\r\r") + keys{KEY_ESC} + typed("C0\r\r") + keys{KEY_ESC} +
         typed("F0\r\r") + keys{KEY_ESC} + typed("H0\r\r") + keys{KEY_ESC} + typed("K0\rEJ") + keys{KEY_ESC});
    // The keys in order: G shows its prompt and is left with Esc; b refuses 0x1FF and then takes
    // 0x40 in the same entry; A, C, F and H each refuse 0; K accepts 0, which means no port; E and
    // J switch without an entry box. Hence four refusals of 0 and one of 511. The result is 1
    // because something changed.
    EXPECT_EQ(edit_io_ports(cfg_work), 1);
    EXPECT_EQ(overrun, 0);
    EXPECT_TRUE(last_showing(" Current value is 0x8.  Enter new value (0x01 - 0xFF) or [Esc] : "));
    EXPECT_TRUE(last_showing(" Current value is 0x378.  Enter new value (0x01 - 0x7FF) or [Esc] : "));
    EXPECT_EQ(times_shown("Value 511 (0x1FF) is out of range."), 1);
    EXPECT_EQ(cfg_work.tx_bit, 0x40);
    EXPECT_EQ(times_shown(OUT_OF_RANGE_0), 4);
    EXPECT_EQ(cfg_work.tx_port, 0x378);
    EXPECT_EQ(cfg_work.init_port, 0);
    EXPECT_EQ(cfg_work.ptt_active_high, 1);
    EXPECT_EQ(cfg_work.cd_active_high, 1);
    // Edits go to cfg_work while cfg keeps the old values, so the two records must differ now.
    EXPECT_EQ(std::memcmp(&cfg, &cfg_work, sizeof cfg) == 0, false);

    // Once running K and L are locked, the others stay open.
    program_start_time = 1;
    config_record before = cfg_work;
    play(typed("K\rL\r") + keys{KEY_ESC});
    EXPECT_EQ(edit_io_ports(cfg_work), 0);
    EXPECT_EQ(times_shown(LOCKED_ITEM_MESSAGE), 2);
    EXPECT_EQ(std::memcmp(&before, &cfg_work, sizeof before), 0);
    play(typed("D0x04\r") + keys{KEY_ESC});
    EXPECT_EQ(edit_io_ports(cfg_work), 1);
    EXPECT_EQ(cfg_work.ptt_bit, 0x04);
}

TEST_F(editor_screens, DisplayScreenShowsColoursWithSamplesAndTheSwitches)
{
    cfg_work.session_colors[1][COLOR_TX_INFO] = 0x4E;
    // The record keeps the switches as headers, hex, others, but the screen lists headers, others,
    // hex. {1, 0, 1} therefore reads YES, YES, NO in H to J, and {0, 1, 0} reads NO, NO, YES in K
    // to M.
    cfg_work.display_connected[1] = {1, 0, 1};
    cfg_work.display_unconnected[1] = {0, 1, 0};
    play(keys{KEY_ESC});
    EXPECT_EQ(edit_display_options(1, cfg_work), 0);
    const shot &s = shots[0];
    // Window from (80 - 63) / 2 + 1 - 5 = 4 to 77, rows 2 to 23, in 0x70.
    EXPECT_EQ(s.ch(4, 2), 0xC9);
    EXPECT_EQ(s.ch(77, 23), 0xBC);
    EXPECT_NE(s.row(2, 4, 77).find("Display Options"), std::string::npos);
    const char *const lines[] = {
        "",
        " A.  Transmit Info ...... 0x4E    Sample",
        " B.  Receive Header ..... 0x1B    Sample",
        " C.  Receive Info ....... 0x1F    Sample",
        " D.  Receive Hex Dump ... 0x1A    Sample",
        " E.  Highlight .......... 0x6F    Sample",
        " F.  Status Line ........ 0x70    Sample",
        " G.  Input Line ......... 0x3F    Sample",
        "",
        "*** Display behavior when session 1 is connected to someone:",
        "",
        " H.  Display headers on received packets ............. YES",
        " I.  Display packets NOT addressed to this station ... YES",
        " J.  Display received packets in HEX ................. NO",
        "",
        "*** Display behavior when session 1 is NOT connected to anyone:",
        "",
        " K.  Display headers on received packets ............. NO",
        " L.  Display packets NOT addressed to this station ... NO",
        " M.  Display received packets in HEX ................. YES",
    };
    for (uint16_t i = 0; i < std::size(lines); ++i)
        EXPECT_EQ(s.row(uint16_t(3 + i), 5, 76), lines[i]) << "row " << 3 + i;
    // Each sample is " Sample " in the slot's colour, the rest in 0x70.
    const uint8_t colours[] = {0x4E, 0x1B, 0x1F, 0x1A, 0x6F, 0x70, 0x3F};
    // Columns 37 and 46 are checked as well to prove that the sample's colour does not spill over.
    // The sample ends in a blank at column 45, which the expected text below leaves out, so its
    // attribute is what shows that the cell belongs to the sample.
    for (int i = 0; i < 7; ++i) {
        uint16_t y = uint16_t(4 + i);
        EXPECT_EQ(s.attr(37, y), 0x70) << y;
        for (uint16_t x = 38; x <= 45; ++x)
            EXPECT_EQ(s.attr(x, y), colours[i]) << x << "," << y;
        EXPECT_EQ(s.attr(46, y), 0x70) << y;
        EXPECT_EQ(s.row(y, 38, 45), " Sample");
    }
    EXPECT_EQ(s.row(25), std::string(20, ' ') + "Enter choice (A-M), or [Esc] to exit.");
}

TEST_F(editor_screens, DisplayItemsOrderAndColourRange)
{
    struct row {
        const char *name;
        keys list;
        display_flags connected, unconnected;
    };
    const row rows[] = {
        {"H headers, I not addressed, J hex (connected)", typed("I"), {0, 0, 1}, {1, 0, 1}},
        {"J is the hex switch", typed("J"), {0, 1, 0}, {1, 0, 1}},
        {"K headers (unconnected)", typed("K"), {0, 0, 0}, {0, 0, 1}},
        {"L not addressed", typed("l"), {0, 0, 0}, {1, 0, 0}},
        {"M hex", typed("M"), {0, 0, 0}, {1, 1, 1}},
        {"H twice", typed("hH"), {0, 0, 0}, {1, 0, 1}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        // Each row starts from the defaults again; without the copy the switches of one row would
        // carry over into the next.
        std::memcpy(&cfg_work, &cfg, sizeof cfg);
        play(r.list + keys{KEY_ESC});
        edit_display_options(3, cfg_work);
        EXPECT_EQ(cfg_work.display_connected[3].show_headers, r.connected.show_headers);
        EXPECT_EQ(cfg_work.display_connected[3].show_hex, r.connected.show_hex);
        EXPECT_EQ(cfg_work.display_connected[3].show_others, r.connected.show_others);
        EXPECT_EQ(cfg_work.display_unconnected[3].show_headers, r.unconnected.show_headers);
        EXPECT_EQ(cfg_work.display_unconnected[3].show_hex, r.unconnected.show_hex);
        EXPECT_EQ(cfg_work.display_unconnected[3].show_others, r.unconnected.show_others);
    }
    // Colours 0x01 to 0x7F: 0x80 and 0 are refused; session 3 beyond n_sessions.
    std::memcpy(&cfg_work, &cfg, sizeof cfg);
    play(typed("A0x80\r\r0\r\r0x7F\r") + keys{KEY_ESC});
    // After a refusal the entry stays open, so A is pressed once for three numbers: 0x80 and 0 are
    // refused, each with an Enter to close its message, and 0x7F is taken.
    EXPECT_EQ(edit_display_options(3, cfg_work), 1);
    EXPECT_EQ(times_shown("Value 128 (0x80) is out of range."), 1);
    EXPECT_EQ(times_shown(OUT_OF_RANGE_0), 1);
    EXPECT_EQ(cfg_work.session_colors[3][COLOR_TX_INFO], 0x7F);
    EXPECT_EQ(cfg.session_colors[3][COLOR_TX_INFO], 0x1E);
}

TEST_F(editor_screens, BeaconScreenKeepsOneLineFeedAndRefusesBadPaths)
{
    std::strcpy(cfg_work.beacon_path, "BEACON v RELAY");
    play(keys{KEY_ESC});
    edit_beacon(cfg_work);
    const shot &s = shots[0];
    EXPECT_EQ(s.ch(1, 6), 0xC9);
    EXPECT_EQ(s.ch(80, 14), 0xBC);
    EXPECT_EQ(s.row(7, 2, 79), "1.  Current Beacon Path:");
    EXPECT_EQ(s.row(8, 2, 79), "BEACON v RELAY");
    EXPECT_EQ(s.row(9, 2, 79), "");
    EXPECT_EQ(s.row(10, 2, 79), "2.  Current Beacon Message:");
    EXPECT_EQ(s.row(11, 2, 79), "");
    EXPECT_EQ(s.row(12, 2, 79), "");
    EXPECT_EQ(s.row(13, 2, 79), "Enter selection (1 - 2) or [Esc] to exit.");
    EXPECT_EQ(s.attr(2, 7), 0x70);

    // A message gets one line feed; edited again it keeps exactly one.
    play(typed("2Hello beacon\r2") + keys{KEY_F3} + typed("!\r") + keys{KEY_ESC});
    // The first entry stores the text with a line feed. F3 then brings it back without one, ! is
    // added, and storing appends the line feed anew; otherwise one would be left in the middle of
    // the string.
    EXPECT_EQ(edit_beacon(cfg_work), 1);
    EXPECT_STREQ(cfg_work.beacon_message, "Hello beacon!\n");
    const shot *shown = last_showing("Hello beacon!");
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->row(11, 2, 79), "Hello beacon!");
    // The prompt is still on row 13, so the stored line feed does not push the lines below the
    // message down.
    EXPECT_EQ(shown->row(13, 2, 79), "Enter selection (1 - 2) or [Esc] to exit.");
    // An empty entry clears it without a line feed.
    play(typed("2\r") + keys{KEY_ESC});
    edit_beacon(cfg_work);
    EXPECT_STREQ(cfg_work.beacon_message, "");
    // An invalid path is refused and the next attempt starts from the stored one.
    play(typed("1BAD PATH X\r\r") + keys{KEY_F3} + typed(",WIDE\r") + keys{KEY_ESC});
    // After the refusal the entry is offered again without a second 1. F3 brings back BEACON v
    // RELAY, not the refused text, and ,WIDE is added to it.
    edit_beacon(cfg_work);
    EXPECT_EQ(times_shown("Invalid path."), 1);
    EXPECT_STREQ(cfg_work.beacon_path, "BEACON v RELAY,WIDE");
    // Esc in the entry leaves the path.
    play(typed("1XX") + keys{KEY_ESC, KEY_ESC});
    edit_beacon(cfg_work);
    EXPECT_STREQ(cfg_work.beacon_path, "BEACON v RELAY,WIDE");
}

TEST_F(editor_screens, WelcomeLinesAreTidiedOnLeaving)
{
    play(typed("1first\r3third\r") + keys{KEY_ESC});
    EXPECT_EQ(edit_welcome_message(cfg_work), 1);
    // The shots are taken while the screen is open, so the tidying done on leaving can be checked
    // only in the record.
    const shot *s = last_showing("3:third");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->ch(1, 5), 0xC9);
    EXPECT_EQ(s->ch(80, 13), 0xBC);
    const char *const lines[] = {"1:first", "2:", "3:third", "4:", "5:", "",
                                 "Enter line number to change (1 - 5) or [Esc] to exit :"};
    for (uint16_t i = 0; i < std::size(lines); ++i)
        EXPECT_EQ(s->row(uint16_t(6 + i), 2, 79), lines[i]) << 6 + i;
    EXPECT_STREQ(cfg_work.welcome_lines[0], "first\n");
    EXPECT_STREQ(cfg_work.welcome_lines[1], "\n");
    EXPECT_STREQ(cfg_work.welcome_lines[2], "third\n");
    EXPECT_STREQ(cfg_work.welcome_lines[3], "");
    EXPECT_EQ(cfg_work.n_welcome_lines, 3);
    // All empty again: 0, the built-in welcome.
    play(typed("1\r2\r3\r") + keys{KEY_ESC});
    edit_welcome_message(cfg_work);
    EXPECT_EQ(cfg_work.n_welcome_lines, 0);
    EXPECT_STREQ(cfg_work.welcome_lines[1], "");
}

TEST_F(editor_screens, RemoteAccessTakesLettersOnly)
{
    play(keys{KEY_ESC});
    edit_remote_access(cfg_work);
    const shot &s = shots[0];
    EXPECT_EQ(s.ch(5, 7), 0xC9);
    EXPECT_EQ(s.ch(76, 14), 0xBC);
    EXPECT_EQ(s.row(9, 6, 75), " 1.  Remote commands allowed ............. YES");
    EXPECT_EQ(s.row(10, 6, 75), " 2.  Drives remote stations may access ... ACDEFGHIJKLMNOPQRSTUVWXYZ");
    EXPECT_EQ(s.row(12, 6, 75), "             Enter selection (1 - 2) or [Esc] to exit.");

    struct row {
        const char *name;
        keys list;
        // Bit 0 is drive A and bit 25 drive Z. "acz" gives 0x1 + 0x4 + 0x2000000 = 0x2000005; the
        // default 0x03FFFFFD lacks bit 1, which is why B is absent from the list shown above.
        uint32_t mask;
        uint16_t allowed;
        int refusals;
    };
    const row rows[] = {
        {"a c z", typed("2acz\r"), 0x2000005, 1, 0},
        {"A: is refused, then A alone", typed("2A:\r\r") + keys{KEY_BS} + typed("A\r"), 0x1, 1, 1},
        {"empty allows no drive", typed("2\r"), 0, 1, 0},
        {"toggle remote commands", typed("1"), 0x03FFFFFD, 0, 0},
        {"Esc leaves the mask", typed("2b") + keys{KEY_ESC}, 0x03FFFFFD, 1, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        std::memcpy(&cfg_work, &cfg, sizeof cfg);
        play(r.list + keys{KEY_ESC});
        edit_remote_access(cfg_work);
        EXPECT_EQ(overrun, 0);
        EXPECT_EQ(cfg_work.remote_drives, r.mask);
        EXPECT_EQ(cfg_work.remote_commands_allowed, r.allowed);
        EXPECT_EQ(times_shown("Only drives A-Z are allowed"), r.refusals);
    }
}

TEST_F(editor_screens, FunctionKeysConvertOrStayUnchanged)
{
    uint16_t old_macro[MACRO_KEYS];
    convert_string_to_keys(cfg_work.function_keys[1], "hello^M");
    std::memcpy(old_macro, cfg_work.function_keys[1], sizeof old_macro);
    // A lone ^ names no control key, so the entry for F2 is refused; the next Enter closes the
    // message and Esc leaves the entry. The list then goes on with 3 and a valid macro.
    play(typed("2^\r") + typed("\r") + keys{KEY_ESC} + typed("3~Cn0bbb^M\r") + keys{KEY_ESC});
    EXPECT_EQ(edit_function_keys(cfg_work), 1);
    EXPECT_EQ(overrun, 0);
    EXPECT_EQ(times_shown("Invalid string."), 1);
    // The whole array is compared, since a conversion that failed halfway could have overwritten
    // some of the old codes.
    EXPECT_EQ(std::memcmp(old_macro, cfg_work.function_keys[1], sizeof old_macro), 0);
    // Nine typed characters become seven codes and a closing 0: ~C is the single key Alt-C and ^M
    // is 0x0D.
    const uint16_t f3[] = {KEY_ALT_C, 'n', '0', 'b', 'b', 'b', 0x0D, 0};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(cfg_work.function_keys[2][i], f3[i]) << i;
    // The screen turns the codes back into the typed notation, so finding the macro there also
    // checks the reverse conversion.
    const shot *s = last_showing("3:~Cn0bbb^M");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->ch(1, 3), 0xC9);
    EXPECT_EQ(s->ch(80, 15), 0xBC);
    EXPECT_EQ(s->row(4, 2, 79), "1:");
    EXPECT_EQ(s->row(5, 2, 79), "2:hello^M");
    EXPECT_EQ(s->row(13, 2, 79), "Enter Function Key number to change (1 - 8) or [Esc] to exit :");
    EXPECT_TRUE(last_showing("Enter F2 Definition (^=Control, ~=Alt)"));
}
