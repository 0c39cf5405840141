// The editor's main menu: its text and colours for one configuration, the
// items and toggles, the locks once running, the call sign, and leaving:
// nothing asked when nothing changed, N discarding, Esc returning to the
// menu, Y saving whole, and a failed save leaving the old file intact.
#include "config/cfg_edit.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/editor_fixture.h"
#include "support/test_support.h"

using namespace editor_test;

namespace {

const char *const SAVE_QUESTION = "Save changes? [Y/N]";
const char *const SAVE_ERROR = "ERROR writing configuration to file.";

std::vector<unsigned char> record_bytes(const config_record &r)
{
    const auto *p = reinterpret_cast<const unsigned char *>(&r);
    return std::vector<unsigned char>(p, p + sizeof r);
}

// The menu of the editor, run on the keys, saving to `path`.
void run_editor(const keys &list, const std::string &path)
{
    play(list);
    config_screen(path.c_str());
}

// Names in a directory other than . and ..
std::vector<std::string> dir_names(const std::string &dir)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

class editor_menu : public editor_screen {
protected:
    scratch_dir dir;
    std::string path;
    std::vector<unsigned char> old_file;
    void SetUp() override
    {
        editor_screen::SetUp();
        path = dir.file("VELMORIX.CFG");
        ASSERT_TRUE(write_config_file(path.c_str()));
        old_file = read_file_bytes(path);
    }
};

} // namespace

TEST_F(editor_menu, MenuShowsEveryLineWithItsValue)
{
    ASSERT_TRUE(cvt_str_to_AX25_addr("N0ABC-5", &cfg.my_calls[0]));
    cfg.sound_on = 0;
    cfg.log_connects = 0;
    cfg.accept_crc_errors = 1;
    cfg.tx_start_flags = 500;
    cfg.beacon_interval = 65535;
    cfg.poll_data_threshold = 257;
    cfg.n_sessions = 4;
    run_editor(keys{KEY_ESC}, path);
    const shot &s = shots[0];
    const char *const lines[] = {
        "   A.  I/O ports.",
        "   B.  Beacon Path & Message.",
        "   C.  Connection welcome message.",
        "   D.  Display Options.",
        "   E.  Remote Station Access.",
        "   F.  Function Key definitions.",
        "",
        "   G.  Call Sign .............................................. N0ABC-5",
        "   H.  Sound .................................................. OFF",
        "   I.  Log all connects/disconnects with times to file ........ NO",
        "   J.  Accept messages with CRC ERRORS ........................ YES",
        "   K.  TX Start Flags before data sent (each = ~6.66 mSec) .... 500.",
        "   L.  Maximum Retries ........................................ 16.",
        "   M.  Frame ACKnowledge timeout ............... (seconds) .... 8.",
        "   N.  Check data-link interval ................ (seconds) .... 60.",
        "   O.  Beacon interval (0 = Beacon Off) ........ (seconds) .... 65535.",
        "   P.  Include retry DATA with POLL if data length is less than 257.",
        "   Q.  Maximum outstanding frames before an ACK is expected ... 7.",
        "   R.  Maximum packet data length ............................. 256.",
        "   S.  Autowrap column when typing for TX (0 = Off) ........... 70.",
        "   T.  TX/RX Data Log memory buffer size for each session ..... 2048.",
        "   U.  Maximum number of concurrent sessions .................. 4.",
    };
    for (uint16_t i = 0; i < std::size(lines); ++i)
        EXPECT_EQ(s.row(uint16_t(i + 2), 2, 79), lines[i]) << "row " << i + 2;
    // Frame in 0x0F over the whole screen but the input line; text in 0x0E.
    EXPECT_EQ(s.ch(1, 1), 0xC9);
    EXPECT_EQ(s.ch(80, 24), 0xBC);
    EXPECT_NE(s.row(1).find("CONFIGURATION"), std::string::npos);
    EXPECT_EQ(s.attr(1, 1), 0x0F);
    EXPECT_EQ(s.attr(80, 12), 0x0F);
    for (uint16_t x = 2; x <= 79; ++x)
        EXPECT_EQ(s.attr(x, 9), 0x0E) << x;
    EXPECT_EQ(s.attr(40, 23), 0x0E);
    // The prompt on the input line, centred, in the input line's colour.
    EXPECT_EQ(s.row(25), std::string(20, ' ') + "Enter choice (A-U), or [Esc] to exit.");
    EXPECT_EQ(s.attr(1, 25), cfg.session_colors[0][COLOR_INPUT_LINE]);
    // Leaving puts the screen back.
    EXPECT_EQ(row_text(9), "");
    EXPECT_EQ(tmp_txrx_wnd, 0);
}

TEST_F(editor_menu, LeavingAsksOnlyWhenTheCopyDiffers)
{
    struct row {
        const char *name;
        keys list;
        int questions;
        bool saved;
        uint16_t sound_on, tx_start_flags;
    };
    const row rows[] = {
        {"Esc with nothing changed", keys{KEY_ESC}, 0, false, 1, 50},
        {"a toggle changed back asks nothing", keys{'H', 'H', KEY_ESC}, 0, false, 1, 50},
        {"a number changed back asks nothing", typed("K60\rK50\r") + keys{KEY_ESC}, 0, false, 1, 50},
        {"N discards the menu's and the sub-screens' changes",
         typed("HK99\rE1") + keys{KEY_ESC, KEY_ESC, 'N'}, 1, false, 1, 50},
        {"Esc in the question returns with the changes kept, then Y saves",
         keys{'H', KEY_ESC, KEY_ESC, KEY_ESC, 'y'}, 2, true, 0, 50},
        {"lower-case letters work", typed("hk100\r") + keys{KEY_ESC, 'Y'}, 1, true, 0, 100},
        {"other keys do nothing", keys{'V', 'Z', '1', '@', KEY_F1, KEY_ALT_O, 0x01, KEY_ESC}, 0, false, 1, 50},
        {"the question ignores other keys", keys{'H', KEY_ESC, 'x', KEY_ENTER, 'n'}, 1, false, 1, 50},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        SetUp();
        config_record before = cfg;
        run_editor(r.list, path);
        EXPECT_EQ(overrun, 0);
        EXPECT_EQ(times_shown(SAVE_QUESTION), r.questions);
        EXPECT_EQ(cfg.sound_on, r.sound_on);
        EXPECT_EQ(cfg.tx_start_flags, r.tx_start_flags);
        if (r.saved) {
            EXPECT_EQ(read_file_bytes(path), record_bytes(cfg));
        } else {
            EXPECT_EQ(record_bytes(cfg), record_bytes(before));
            EXPECT_EQ(read_file_bytes(path), old_file);
        }
    }
}

TEST_F(editor_menu, SaveQuestionBox)
{
    run_editor(keys{'H', KEY_ESC, 'N'}, path);
    const shot *s = last_showing(SAVE_QUESTION);
    ASSERT_TRUE(s);
    // 29 columns from (80 - 29) / 2 = 25, rows 8 to 14, in 0x5F.
    EXPECT_EQ(s->ch(25, 8), 0xC9);
    EXPECT_EQ(s->ch(53, 14), 0xBC);
    EXPECT_NE(s->row(8, 25, 53).find("Configuration Has Changed"), std::string::npos);
    EXPECT_EQ(s->row(9, 26, 52), "");
    EXPECT_EQ(s->row(10, 26, 52), "    Save changes? [Y/N]");
    EXPECT_EQ(s->row(12, 26, 52), " [Esc] - Return to editor.");
    EXPECT_EQ(s->attr(25, 8), 0x5F);
    EXPECT_EQ(s->attr(30, 12), 0x5F);
}

TEST_F(editor_menu, LockedItemsOnceRunning)
{
    program_start_time = 1;
    run_editor(typed("T\rU\rK99\r") + keys{KEY_ESC, 'N'}, path);
    EXPECT_EQ(times_shown(LOCKED_ITEM_MESSAGE), 2);
    // Entry boxes by their titles.
    EXPECT_EQ(times_shown("Log Buffer Sizes\xC6"), 0);
    EXPECT_EQ(times_shown("TX Start Flags\xC6"), 1);
    // Before the start every item is open.
    program_start_time = 0;
    run_editor(typed("T4096\rU4\r") + keys{KEY_ESC, 'Y'}, path);
    EXPECT_EQ(times_shown(LOCKED_ITEM_MESSAGE), 0);
    EXPECT_EQ(cfg.log_buffer_size, 4096);
    EXPECT_EQ(cfg.n_sessions, 4);
}

TEST_F(editor_menu, CallSignIsCheckedAndTheSessionCallsFollow)
{
    // Too long a call is refused and edited again from the text as typed
    // (the 9 characters the entry took, back with F3).
    run_editor(typed("GN0LONGCALL\r\r") + keys{KEY_F3, KEY_BS, KEY_BS, KEY_BS} + typed("-14\r") +
                   keys{KEY_ESC, 'Y'},
               path);
    EXPECT_EQ(times_shown("Invalid call sign."), 1);
    EXPECT_STREQ(cvt_AX25_addr_to_str(&cfg.my_calls[0]), "N0LONG-14");
    EXPECT_STREQ(cvt_AX25_addr_to_str(&cfg.my_calls[1]), "N0LONG-15");
    EXPECT_STREQ(cvt_AX25_addr_to_str(&cfg.my_calls[2]), "N0LONG");
    EXPECT_STREQ(cvt_AX25_addr_to_str(&cfg.my_calls[3]), "N0LONG-1");
    // Esc in the call entry changes nothing.
    run_editor(typed("GXX") + keys{KEY_ESC, KEY_ESC}, path);
    EXPECT_EQ(times_shown(SAVE_QUESTION), 0);
}

TEST_F(editor_menu, NewCallShowsOnEveryStatusLineWhileRunning)
{
    program_start_time = 1;
    run_editor(typed("GN0NEW-7\r") + keys{KEY_ESC, 'Y'}, path);
    // Status lines of the two sessions: rows 12 and 24.
    EXPECT_NE(row_text(12).find("N0NEW-7"), std::string::npos) << row_text(12);
    EXPECT_NE(row_text(24).find("N0NEW-8"), std::string::npos) << row_text(24);
    EXPECT_EQ(read_file_bytes(path), record_bytes(cfg));
}

TEST_F(editor_menu, FailedSaveKeepsTheOldFileWhole)
{
    for (const write_failure &r : WRITE_FAILURES) {
        SCOPED_TRACE(r.name);
        r.prepare(dir.path);
        run_editor(typed("HK77\r") + keys{KEY_ESC, 'Y', KEY_ENTER}, path);
        r.undo(dir.path);
        EXPECT_EQ(overrun, 0);
        EXPECT_EQ(times_shown(SAVE_ERROR), 1);
        // The new values stay in force; the file is the old one, alone.
        EXPECT_EQ(cfg.sound_on, 0);
        EXPECT_EQ(cfg.tx_start_flags, 77);
        EXPECT_EQ(read_file_bytes(path), old_file);
        EXPECT_EQ(dir_names(dir.path), std::vector<std::string>{"VELMORIX.CFG"});
        apply_default_config(cfg);
    }
}
