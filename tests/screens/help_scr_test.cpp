// The help and about screens, and what all three full-screen information
// screens share: any key closes them and is taken from the queue, the page
// comes back as it was, and session 0's colours are looked up at each open.
#include "screens/screens.h"

#include "screens/screens_fixture.h"
#include "ui/input_line.h"

namespace {

uint8_t color(int slot) { return cfg.session_colors[0][slot]; }

struct screen_case {
    const char *name;
    void (*run)();
};

const screen_case all_screens[] = {
    {"status", status_screen},
    {"help", help_screen},
    {"about", about_screen},
};

} // namespace

// On 25 rows and on 24, where the prompt takes the frame's lower edge.
TEST_F(info_screen, HelpScreenShowsTheWholeTable)
{
    for (uint16_t rows : {uint16_t(25), uint16_t(24)}) {
        SCOPED_TRACE(rows);
        set_up_sessions(2, rows);
        page_copy page = page_while_waiting(help_screen);
        const uint8_t info = color(COLOR_RX_INFO);
        const char *const lines[] = {
            "  Alt-A  About this program",
            "  Alt-B  Send Beacon",
            "  Alt-C  Connect",
            "  Alt-D  Disconnect",
            "  Alt-O  Configuration Options",
            "  Alt-H  Help (shows this screen)",
            "  Alt-R  Remote commands available",
            "  Alt-P  Pause entire screen (continues  receiving)",
            "  Alt-F  Write session's current screen to file",
            "  Alt-W  Write session's entire screen scroll-back buffer to file",
            "  Alt-L  Log session's I/O to a text file (Use for downloads)",
            "  Alt-U  Upload (send) a text file",
            "  Alt-J  Stations recently heard (updated real-time)",
            "  Alt-N  Nodes recently heard (updated real-time)",
            "  Alt-E  Erase BOTH Stations Heard AND Nodes Heard lists",
            "  Alt-S  Show system status (updated real-time)",
            "  Alt-M  Send Datagram Message (no receipt acknowledgement)",
            "  F1-F8  User defined keyboard macros",
            "  F10    Switch session that keyboard goes to",
            "  Alt-Z  DOS shell (I/O lost while at DOS)",
            "  Alt-X  Exit Velmorix                     PGUP/DN Scrollback page at a time",
        };
        uint16_t y = 2;
        for (const char *line : lines)
            expect_row(page, y++, 2, 79, {{line, info}}, info);
        expect_row(page, y, 2, 79,
                   {{"  ", info},
                    {"For start-up options, run VELMORIX /?", color(COLOR_HIGHLIGHT)},
                    {"    UP,DOWN Scrollback line at a time", info}},
                   info);
        std::string title;
        for (uint16_t x = 1; x <= 80; ++x)
            title += page.ch(x, 1);
        EXPECT_NE(title.find("Velmorix Help"), std::string::npos);
        expect_footer(page, rows, color(COLOR_HIGHLIGHT));
    }
}

TEST_F(info_screen, AboutScreenIsYellowOnBlueWithoutAFrame)
{
    page_copy page = page_while_waiting(about_screen);
    std::string text;
    for (uint16_t y = 1; y <= 24; ++y)
        for (uint16_t x = 1; x <= 80; ++x) {
            EXPECT_EQ(page.attr(x, y), 0x1E) << x << "," << y;
            text += page.ch(x, y);
        }
    EXPECT_EQ(page.ch(1, 1), ' ') << "no frame corner";
    EXPECT_NE(text.find("Velmorix is a full-screen packet-radio terminal"), std::string::npos);
    EXPECT_NE(text.find("Reporting a problem"), std::string::npos);
    expect_footer(page, 25, color(COLOR_HIGHLIGHT));
}

TEST_F(info_screen, AnyKeyClosesEachScreenAndOnlyThatKeyIsTaken)
{
    const uint16_t keys[] = {'x', KEY_ESC, KEY_ENTER, KEY_F10, KEY_ALT_S};
    for (const screen_case &s : all_screens)
        for (uint16_t key : keys) {
            SCOPED_TRACE(std::string(s.name) + " closed by key " + std::to_string(key));
            // The page as a bare save and restore leave it (the restore
            // redraws the scroll-back marks of the status lines).
            save_screen();
            restore_screen();
            std::vector<uint8_t> before = page_bytes();
            put_key(key);
            put_key('z');
            s.run();
            EXPECT_EQ(page_bytes(), before) << "the page comes back as it was";
            EXPECT_EQ(accept_key(), 'z');
            EXPECT_EQ(accept_key(), 0);
        }
}

TEST_F(info_screen, SessionZeroColoursShowTheNextTimeAScreenOpens)
{
    struct colour_case {
        const char *name;
        void (*run)();
        bool follows_rx_info;  // the about screen keeps yellow on blue
    } cases[] = {
        {"status", status_screen, true},
        {"help", help_screen, true},
        {"about", about_screen, false},
    };
    for (const colour_case &c : cases) {
        SCOPED_TRACE(c.name);
        for (uint8_t rx_info : {uint8_t(0x1F), uint8_t(0x4E)}) {
            cfg.session_colors[0][COLOR_RX_INFO] = rx_info;
            cfg.session_colors[0][COLOR_HIGHLIGHT] = uint8_t(rx_info ^ 0x70);
            cfg.session_colors[1][COLOR_RX_INFO] = 0x07;  // only session 0's count
            page_copy page = page_while_waiting(c.run);
            EXPECT_EQ(page.attr(40, 20), c.follows_rx_info ? rx_info : 0x1E);
            expect_footer(page, 25, uint8_t(rx_info ^ 0x70));
        }
    }
}
