// Scroll-back store: the view's moves on the window, the capacity and its
// trimming, the status-line mark and the dumps to files.
#include "ui/scrollbk.h"

#include "platform/host.h"
#include "platform/memory.h"
#include "support/test_support.h"
#include "ui/input_line.h"
#include "ui/session_fixture.h"

namespace {

using lines = std::vector<std::string>;

// Rows of session 0's output window.
lines window_rows()
{
    // Session 0's window starts at screen row 1, so element i is screen row i + 1. Rows without
    // text are included as empty strings, which means the result always has output_wnd_lines
    // elements.
    lines rows;
    for (uint16_t y = 1; y <= output_wnd_lines; ++y)
        rows.push_back(row_text(y));
    return rows;
}

// Rows a live window shows after the numbered lines first..last.
lines numbered_rows(int first, int last)
{
    // Both ends are included, and there is no line end because these are compared with screen
    // rows; stored lines do carry one.
    lines rows;
    for (int i = first; i <= last; ++i)
        rows.push_back("line " + std::to_string(i));
    return rows;
}

// Every line is completed by its line end, so the store afterwards also holds an empty current
// line.
void write_numbered_lines(int first, int last)
{
    for (int i = first; i <= last; ++i)
        wprintf(0, COLOR_RX_INFO, "line %d\n", i);
}

std::string file_text(const std::string &path)
{
    std::string text;
    for (unsigned char c : read_file_bytes(path))
        text += char(c);
    return text;
}

// The scroll-back mark of session 0 and its attribute.
uint8_t mark_char() { return video_cell(0, 12, uint16_t(output_wnd_lines + 1))[0]; }
// A video cell is a character byte followed by its attribute byte. The status line lies directly
// under the output window, hence the row output_wnd_lines + 1.
uint8_t mark_attr() { return video_cell(0, 12, uint16_t(output_wnd_lines + 1))[1]; }

} // namespace

TEST_F(session_screen, UpWithFewerLinesThanRowsDoesNotEnterTheView)
{
    write_numbered_lines(0, 4);
    lines before = window_rows();
    // Five lines leave most of the 11 rows free, so nothing lies above the window to move to and
    // the key must have no effect.
    scrollback_key_move(0, -1);
    EXPECT_EQ(scrollback[0], 0);
    EXPECT_EQ(window_rows(), before);
}

TEST_F(session_screen, ViewMovesOnTheWindow)
{
    struct step {
        int amount;   // 0: Enter
        lines rows;   // window afterwards
        int in_view;
    };
    struct row {
        const char *name;
        std::vector<step> steps;
    };
    const int L = 11;
    const row rows[] = {
        {"Up then Down: same lines, view left",
         {{-1, numbered_rows(18, 28), 1}, {+1, numbered_rows(19, 29), 0}}},
        {"PgUp then PgDn", {{1 - L, numbered_rows(9, 19), 1}, {L - 1, numbered_rows(19, 29), 0}}},
        {"Home then End redraws the newest lines",
         {{-SCROLLBACK_FAR, numbered_rows(0, 10), 1}, {SCROLLBACK_FAR, numbered_rows(19, 29), 0}}},
        {"End at the newest lines changes nothing", {{SCROLLBACK_FAR, numbered_rows(19, 29), 0}}},
        {"Up twice then Enter", {{-1, numbered_rows(18, 28), 1}, {-1, numbered_rows(17, 27), 1},
                                 {0, numbered_rows(19, 29), 0}}},
        {"Down at the top of a short move stays full", {{-2, numbered_rows(17, 27), 1},
                                                        {+1, numbered_rows(18, 28), 1}}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        set_up_sessions();
        write_numbered_lines(0, 29);
        ASSERT_EQ(window_rows(), numbered_rows(19, 29));
        for (const step &st : r.steps) {
            if (st.amount == 0)
                end_scrollback(0);
            else
                scrollback_key_move(0, st.amount);
            EXPECT_EQ(window_rows(), st.rows) << "after " << st.amount;
            // A move that reaches the newest lines ends the view without Enter. After two lines
            // up, one line down is not enough, and the view stays.
            EXPECT_EQ(scrollback[0], st.in_view) << "after " << st.amount;
        }
    }
}

TEST_F(session_screen, LinesStoredDuringTheViewAppearWhenItEnds)
{
    struct row {
        const char *name;
        int ups;        // Up keys before the new lines
        int new_lines;
    };
    const row rows[] = {
        {"one new line at the newest view: a scroll", 0, 1},
        {"one new line after Up", 1, 1},
        {"three new lines", 0, 3},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        set_up_sessions();
        write_numbered_lines(0, 29);
        // Entering the view does not move it, so with no Up keys it stays on the newest lines
        // while new ones are stored.
        start_scrollback(0);
        for (int i = 0; i < r.ups; ++i)
            scrollback_key_move(0, -1);
        lines frozen = window_rows();
        write_numbered_lines(30, 29 + r.new_lines);
        EXPECT_EQ(window_rows(), frozen);
        end_scrollback(0);
        // Ending the view goes to the newest lines wherever it stood. With three new lines that is
        // 22 to 32, and with one Up and one new line it is 20 to 30.
        EXPECT_EQ(window_rows(), numbered_rows(19 + r.new_lines, 29 + r.new_lines));
    }
}

TEST_F(session_screen, LinesStoredDuringAFreezeOfAWindowNotYetFullAppearWhenItEnds)
{
    write_numbered_lines(0, 2);
    start_scrollback(0);
    write_numbered_lines(3, 4);
    EXPECT_EQ(window_rows()[3], "") << "frozen";
    end_scrollback(0);
    lines expect = numbered_rows(0, 4);
    // Five lines do not fill the window, so the expectation is padded with empty rows to the
    // length that window_rows() returns.
    expect.resize(output_wnd_lines, "");
    EXPECT_EQ(window_rows(), expect);
}

TEST_F(session_screen, CapacityDropsTheOldestLineAndMemoryStaysFlat)
{
    max_scrollback_lines = 5;
    // Numbering starts at 10 so that every line has the same length. Each line added at capacity
    // then takes as much memory as the dropped one frees, and the free memory can be compared
    // exactly.
    write_numbered_lines(10, 14);
    uint32_t free_at_capacity = mem_avail();
    write_numbered_lines(15, 29);
    EXPECT_EQ(n_scrollback_lines[0], 5);
    // Five completed lines count towards the capacity; the sixth entry is the empty current line,
    // which does not.
    EXPECT_EQ(stored_lines(0), (lines{"line 25\n", "line 26\n", "line 27\n", "line 28\n", "line 29\n", ""}));
    EXPECT_EQ(mem_avail(), free_at_capacity);
    // The new oldest line must not keep a link to the dropped one, or a move up could follow it
    // into freed memory.
    EXPECT_EQ(sb_head[0]->prev, nullptr);
}

TEST_F(session_screen, ShortMemoryTrimsBeforeTheCapacity)
{
    // With this little memory the store keeps a single completed line out of ten, although other
    // tests here hold 30 lines with the capacity untouched.
    host.memory = 90000;
    write_numbered_lines(0, 9);
    EXPECT_EQ(n_scrollback_lines[0], 1);
    EXPECT_EQ(stored_lines(0), (lines{"line 9\n", ""}));
}

TEST_F(session_screen, DroppingTheViewsTopLineKeepsTheViewValid)
{
    max_scrollback_lines = 15;
    write_numbered_lines(0, 19);
    scrollback_key_move(0, -SCROLLBACK_FAR);
    ASSERT_EQ(view_top[0], sb_head[0]);
    EXPECT_EQ(window_rows(), numbered_rows(5, 15));
    write_numbered_lines(20, 21);
    EXPECT_EQ(view_top[0], sb_head[0]);
    EXPECT_EQ(std::string(view_top[0]->data), "line 7\n");
    EXPECT_EQ(std::string(view_bottom[0]->data), "line 17\n");
    // The top is already the oldest line, so Up cannot go further, but the window then shows the
    // lines the view was moved to.
    scrollback_key_move(0, -1);
    EXPECT_EQ(window_rows(), numbered_rows(7, 17));
    end_scrollback(0);
    EXPECT_EQ(window_rows(), numbered_rows(11, 21));
}

TEST_F(session_screen, ScrollbackMark)
{
    uint8_t colour = cfg.session_colors[0][COLOR_STATUS_LINE];
    write_numbered_lines(0, 29);
    scrollback_key_move(0, -1);
    // The mark differs between a view with lines on both sides and one that stands at the oldest
    // line, and it is a blank once the window is live.
    EXPECT_EQ(mark_char(), 0x12);
    EXPECT_EQ(mark_attr(), colour | 0x80);
    scrollback_key_move(0, -SCROLLBACK_FAR);
    EXPECT_EQ(mark_char(), 0x19);
    end_scrollback(0);
    EXPECT_EQ(mark_char(), ' ');
    // The blink bit 0x80 belongs to the mark alone; the status window's own attribute must be left
    // without it, or later status text would blink.
    EXPECT_EQ(get_doswindow_attr(status_wnd[0]), colour);
}

TEST_F(session_screen, DumpsWriteLinesAsTextLines)
{
    scratch_dir dir;
    struct row {
        const char *name;
        std::string text;
        int whole;
        std::string expected;
    };
    std::string numbered;
    for (int i = 0; i < 30; ++i)
        numbered += "line " + std::to_string(i) + "\n";
    std::string last11;
    for (int i = 19; i < 30; ++i)
        last11 += "line " + std::to_string(i) + "\n";
    // A dump also writes the current line and ends it, so text that finishes with a line end gives
    // one extra empty line. Text of 100 characters was stored as 80 and 20, the width of the
    // window, and each piece becomes a line of its own.
    const row rows[] = {
        {"history after a completed line ends with an empty line", "a\nb\n", 1, "a\nb\n\n"},
        {"a partial line gets its line end", "a\nb", 1, "a\nb\n"},
        {"a line cut at the width gets a line end", std::string(100, 'y'), 1,
         std::string(80, 'y') + "\n" + std::string(20, 'y') + "\n"},
        {"the whole history", numbered, 1, numbered + "\n"},
        {"the screen: the window's lines and the partial line", numbered, 0, last11 + "\n"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        set_up_sessions();
        wputtext(0, COLOR_RX_INFO, r.text.data(), uint16_t(r.text.size()));
        lines before = window_rows();
        std::string name = dir.file("dump.txt");
        if (r.whole)
            write_scrollback_to_file(0, name.c_str(), 0);
        else
            write_current_screen_to_file(0, name.c_str(), 0);
        EXPECT_EQ(file_text(name), r.expected);
        // Dumping must not leave the session in a view or change what its window shows.
        EXPECT_EQ(scrollback[0], 0);
        EXPECT_EQ(window_rows(), before);
    }
}

TEST_F(session_screen, DumpAppendsOrReplaces)
{
    scratch_dir dir;
    std::string name = dir.file("dump.txt");
    write_file_text(name, "old\n");
    wprintf(0, COLOR_RX_INFO, "new\n");
    write_scrollback_to_file(0, name.c_str(), 1);
    // The second line end is the empty current line. Appending keeps "old" in front; the later
    // call with 0 removes both earlier contents.
    EXPECT_EQ(file_text(name), "old\nnew\n\n");
    write_scrollback_to_file(0, name.c_str(), 0);
    EXPECT_EQ(file_text(name), "new\n\n");
}

TEST_F(session_screen, DumpFailuresAreShownInTheSession)
{
    scratch_dir dir;
    std::string missing = dir.file("no/such.txt");
    struct row {
        const char *name;
        std::string file;
        int append;
        std::string message;
    };
    // The missing directory makes the open itself fail, with a message that names the mode. The
    // full device opens and fails only on writing, so it takes the other error path.
    const row rows[] = {
        {"cannot open for writing", missing, 0, "  Unable to open \"" + missing + "\" for writing.\n"},
        {"cannot open for appending", missing, 1, "  Unable to open \"" + missing + "\" for appending.\n"},
        {"full disk", "/dev/full", 0, "  Error writing to \"/dev/full\".\n"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        set_up_sessions();
        write_numbered_lines(0, 29);
        write_scrollback_to_file(0, r.file.c_str(), r.append);
        lines stored = stored_lines(0);
        EXPECT_EQ(stored.at(stored.size() - 2), r.message);
        EXPECT_EQ(scrollback[0], 0);
        // The message must be visible at once on the bottom row, which needs a live window. Its
        // line end is cut off for the comparison, while the two leading blanks stay.
        EXPECT_EQ(row_text(output_wnd_lines), lines{r.message.substr(0, r.message.size() - 1)}[0]);
    }
}

TEST_F(session_screen, SnapshotOntoAFullDiskIsShown)
{
    write_numbered_lines(0, 5);
    // Six lines leave the window partly empty, so the snapshot is taken from fewer lines than it
    // has rows.
    write_current_screen_to_file(0, "/dev/full", 0);
    lines stored = stored_lines(0);
    EXPECT_EQ(stored.at(stored.size() - 2), "  Error writing to \"/dev/full\".\n");
}

TEST_F(session_screen, SnapshotNoticeShowsInAnEmptyWindow)
{
    write_current_screen_to_file(0, "/dev/full", 0);
    // All rows are joined because the test only requires the notice to be visible somewhere in the
    // window, not on a certain row.
    std::string screen;
    for (uint16_t y = 1; y <= output_wnd_lines; ++y)
        screen += row_text(y) + "\n";
    EXPECT_NE(screen.find("Error writing to \"/dev/full\"."), std::string::npos) << screen;
}

TEST_F(session_screen, WrappedPartialLineCompletedDuringAPauseIsWhole)
{
    write_numbered_lines(0, 30);
    std::string a(100, 'a'), b(20, 'b');
    // The 100 characters wrap at 80, leaving 20 in the unfinished line. While the screen is saved,
    // 20 more complete it to 40, so restoring must redraw that line whole and not just add what
    // arrived later.
    wprintf(0, COLOR_RX_INFO, "%s", a.c_str());
    save_screen();
    wprintf(0, COLOR_RX_INFO, "%s\nafter\n", b.c_str());
    restore_screen();
    lines rows = window_rows();
    // The rows are counted from the bottom, so there must be at least four before they are
    // indexed.
    ASSERT_GE(rows.size(), 4u);
    EXPECT_EQ(rows[rows.size() - 4], "line 30");
    EXPECT_EQ(rows[rows.size() - 3], std::string(80, 'a'));
    EXPECT_EQ(rows[rows.size() - 2], std::string(20, 'a') + b);
    EXPECT_EQ(rows[rows.size() - 1], "after");
}
