// Input line editor: the template keys, the limit, the cursor mark and the
// echo on the input line, floods and stray keys; the screen save around
// full-screen views: hidden status lines, the page put back exactly, and the
// session windows frozen meanwhile and brought up to date afterwards.
#include "ui/input_line.h"

#include <csignal>
#include <cstdlib>
#include <cstring>

#include "core/keybd.h"
#include "platform/keyboard.h"
#include "platform/memory.h"
#include "platform/signals.h"
#include "ui/session_fixture.h"

namespace {

using keys = std::vector<uint16_t>;

constexpr uint16_t INPUT_ROW = 25;
constexpr uint8_t BLINK = 0x80;
constexpr char MARK_OVERTYPE = char(0xDC);
constexpr char MARK_INSERT = char(0xDB);

// Keys waiting in the queue.
int queued_keys()
{
    return (key_queue.write_index - key_queue.read_index + KEY_QUEUE_SIZE) % KEY_QUEUE_SIZE;
}

// Empties the queue and puts the keys into it; false when the queue could
// not take them all or they do not end the input (the editor would wait).
bool queue_keys(const keys &list)
{
    key_queue = key_ring{};
    keys terminated(list);
    terminated.push_back(0);
    add_keystrokes(terminated.data());
    bool ends = !list.empty() && (list.back() == KEY_ENTER || list.back() == KEY_ESC);
    return ends && queued_keys() == int(list.size());
}

// `n` copies of a key.
keys repeated(uint16_t key, size_t n) { return keys(n, key); }

// Keys followed by more keys.
keys operator+(keys a, const keys &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct edit_result {
    int status;        // what get_user_input returned; -1: not run
    std::string line;  // the buffer afterwards
};

// Runs the editor on the input line with the keys queued beforehand.
edit_result edit(const char *prompt, const std::string &template_text, uint16_t len,
                 const keys &list)
{
    char buffer[256] = {};
    std::memcpy(buffer, template_text.data(), std::min(template_text.size(), sizeof buffer - 1));
    if (!queue_keys(list)) {
        ADD_FAILURE() << "key list does not end the input";
        return {-1, ""};
    }
    int status = get_user_input(input_wnd, prompt, buffer, len);
    return {status, buffer};
}

// The input row as the editor leaves it before each key it takes.
struct row_shot {
    std::string text;             // trailing blanks removed
    std::vector<int> attrs;       // attribute of every cell of the text
};
std::vector<row_shot> shots;

// Keyboard source: the editor asks for a key, so the row shows its last edit.
void record_input_row()
{
    std::string text = row_text(INPUT_ROW);
    shots.push_back({text, row_attrs(INPUT_ROW, 1, uint16_t(std::max<size_t>(text.size(), 1)))});
}

// Rows of a session's output window.
std::vector<std::string> window_rows(int s)
{
    const window_record &w = window_table[output_wnd[s]];
    std::vector<std::string> rows;
    for (uint16_t y = w.ty; y <= w.by; ++y)
        rows.push_back(row_text(y));
    return rows;
}

// Offset of the character byte of cell (x, y) in page_bytes().
size_t cell_offset(uint16_t x, uint16_t y)
{
    return (size_t(y - 1) * max_line_len + (x - 1)) * 2;
}

} // namespace

TEST_F(session_screen, EditingKeysBuildTheLine)
{
    const std::string t140(140, 'T');
    struct row {
        const char *name;
        const char *prompt;
        std::string template_text;
        uint16_t len;
        keys list;
        int status;
        std::string line;
    };
    const row rows[] = {
        {"overtype: X steps over A, F3 copies the rest", "> ", "ABCDE", 20, {'X', KEY_F3, KEY_ENTER},
         1, "XBCDE"},
        {"Ins first: X goes in before A", "> ", "ABCDE", 20, {KEY_INS, 'X', KEY_F3, KEY_ENTER}, 1,
         "XABCDE"},
        {"Esc gives the template back exactly", "> ", "ABCDE", 20,
         {'q', KEY_F3, KEY_BS, KEY_BS, 'w', KEY_ESC}, 0, "ABCDE"},
        {"F5 clears the line, F3 brings it back", "> ", "", 20,
         {'a', 'b', 'c', KEY_F5, KEY_F3, KEY_ENTER}, 1, "abc"},
        {"Esc after F5 gives the new template", "> ", "ABCDE", 20, {'a', 'b', KEY_F5, 'z', KEY_ESC},
         0, "ab"},
        {"BS on an empty line leaves the template position", "> ", "ABC", 20,
         {KEY_BS, KEY_BS, KEY_F3, KEY_ENTER}, 1, "ABC"},
        {"limit 1: a second character is dropped", "> ", "", 1, {'y', 'n', KEY_ENTER}, 1, "y"},
        {"limit 1: BS makes room again", "> ", "", 1, {'y', 'n', KEY_BS, 'n', KEY_ENTER}, 1, "n"},
        {"F3 stops at the limit", "> ", "ABCDE", 3, {KEY_F3, KEY_ENTER}, 1, "ABC"},
        {"Del skips template characters but not past the end", "> ", "ABCDE", 20,
         keys{'a', 'b'} + repeated(KEY_DEL, 5) + keys{KEY_BS, KEY_BS, KEY_F3, KEY_ENTER}, 1, "DE"},
        {"Del at the limit skips nothing", "> ", "ABCDE", 1, {'a', KEY_DEL, KEY_BS, KEY_F3, KEY_ENTER},
         1, "A"},
        {"F1 and Right copy one character each", "> ", "ABCDE", 20, {KEY_F1, KEY_RIGHT, KEY_ENTER}, 1,
         "AB"},
        {"F1 ends insert mode", "> ", "ABCDE", 20, {KEY_INS, 'x', KEY_F1, 'y', KEY_F3, KEY_ENTER}, 1,
         "xAyCDE"},
        {"Left is BS and steps the template back", "> ", "ABCDE", 20,
         {KEY_F3, KEY_LEFT, KEY_LEFT, 'z', KEY_F3, KEY_ENTER}, 1, "ABCzE"},
        {"control characters are stored", "> ", "", 20, {0x01, KEY_TAB, 0x07, 0x1F, 'k', KEY_ENTER},
         1, "\x01\t\x07\x1Fk"},
        {"extended keys without a binding change nothing", "> ", "AB", 20,
         {KEY_F2, KEY_F10, KEY_ALT_X, KEY_UP, KEY_HOME, KEY_PGDN, 0x8500, 'c', KEY_F3, KEY_ENTER}, 1,
         "cB"},
        {"len 0: what fits after the prompt (80 - 7 - 1)", "Call: ", "", 0,
         repeated('x', 100) + keys{KEY_ENTER}, 1, std::string(72, 'x')},
        {"a flood that fills the queue stops at the limit", "> ", "", 10,
         repeated('q', KEY_QUEUE_SIZE - 2) + keys{KEY_ENTER}, 1, std::string(10, 'q')},
        {"a template over 132 characters is cut to 132", "> ", t140, 150, {KEY_F3, KEY_ENTER}, 1,
         std::string(132, 'T')},
        {"Esc gives back the cut template", "> ", t140, 150, {'x', KEY_ESC}, 0, std::string(132, 'T')},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        set_up_sessions();
        edit_result got = edit(r.prompt, r.template_text, r.len, r.list);
        EXPECT_EQ(got.status, r.status);
        EXPECT_EQ(got.line, r.line);
        EXPECT_EQ(queued_keys(), 0) << "the editor takes every key up to the one that ends it";
        EXPECT_EQ(row_text(INPUT_ROW), "") << "the input line is erased at the end";
    }
}

TEST_F(session_screen, MarkAndEchoFollowEveryKey)
{
    shots.clear();
    set_keyboard_source(record_input_row);
    edit_result got = edit("> ", "ABCDE", 0,
                           {'x', KEY_INS, 'y', KEY_F3, KEY_F5, KEY_BS, KEY_INS, KEY_DEL, KEY_ENTER});
    set_keyboard_source(nullptr);
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.line, "") << "F5 emptied the line";
    const std::string rows[] = {
        std::string("> ") + MARK_OVERTYPE,           // prompt and mark
        std::string("> x") + MARK_OVERTYPE,          // x typed
        std::string("> x") + MARK_INSERT,            // Ins: the full block
        std::string("> xy") + MARK_INSERT,           // y inserted
        std::string("> xyBCDE") + MARK_INSERT,       // F3 echoes the rest; still inserting
        std::string("> ") + MARK_OVERTYPE,           // F5 wipes the line, insert mode ends
        std::string("> ") + MARK_OVERTYPE,           // BS on an empty line redraws the mark only
        std::string("> ") + MARK_INSERT,             // Ins again
        std::string("> ") + MARK_OVERTYPE,           // Del ends insert mode and the mark says so
    };
    ASSERT_EQ(shots.size(), std::size(rows));
    uint8_t attr = get_doswindow_attr(input_wnd);
    for (size_t i = 0; i < shots.size(); ++i) {
        SCOPED_TRACE("before key " + std::to_string(i));
        EXPECT_EQ(shots[i].text, rows[i]);
        std::vector<int> want(rows[i].size(), attr);
        want.back() = attr | BLINK;
        EXPECT_EQ(shots[i].attrs, want) << "text in the window colour, the mark blinking";
    }
    EXPECT_EQ(row_text(INPUT_ROW), "");
}

TEST_F(session_screen, LimitThatComesOutZeroIsAProgrammingError)
{
    const std::string prompt(78, 'p');  // the column after it is 79: no room left on 80
    char buffer[8] = "";
    EXPECT_DEATH(get_user_input(input_wnd, prompt.c_str(), buffer, 0), "Assertion failed: len,");
}

TEST_F(session_screen, StopRequestEndsTheWaitForKeys)
{
    EXPECT_EXIT(
        {
            host_install_signal_handlers();
            host_set_stop_handler([] { std::_Exit(3); });
            std::raise(SIGTERM);
            char buffer[8] = "";
            get_user_input(input_wnd, "> ", buffer, 0);
        },
        ::testing::ExitedWithCode(3), "");
}

TEST_F(session_screen, ScreenSaveHidesStatusLinesAndPutsThePageBackExactly)
{
    fill_pattern(0);
    uint32_t free_before = host_mem_free();
    uint16_t status_before[4];
    std::copy(status_wnd, status_wnd + 4, status_before);

    save_screen();
    const std::vector<uint8_t> saved = page_bytes();
    EXPECT_EQ(free_before - host_mem_free(), 25u * 80 * 2) << "the saved cells are held";
    for (int s = 0; s < 4; ++s)
        EXPECT_EQ(status_wnd[s], 0) << "session " << s;

    // A full-screen view paints the page; its window carries the indicator.
    uint16_t view = open_doswindow(0, "View", 1, 1, 80, 25, 0x1F);
    tmp_txrx_wnd = view;
    std::vector<uint8_t> want = page_bytes();
    paint_status_line(0);
    paint_status_line(1);
    show_tx_rx_state(1, 1, 0);
    want[cell_offset(76, 2)] = 'T';  // column 80 - 5 of the view's inside, its first row
    want[cell_offset(77, 2)] = 'X';
    EXPECT_EQ(page_bytes(), want) << "status lines draw nothing, the indicator is in the view";
    close_doswindow(view);
    tmp_txrx_wnd = 0;

    restore_screen();
    EXPECT_EQ(page_bytes(), saved);
    for (int s = 0; s < 4; ++s)
        EXPECT_EQ(status_wnd[s], status_before[s]) << "session " << s;
    EXPECT_EQ(host_mem_free(), free_before);
    EXPECT_EQ(scrollback[0], 0);
    EXPECT_EQ(scrollback[1], 0);
}

TEST_F(session_screen, ScreenSaveFreezesSessionsAndBringsThemUpToDate)
{
    // Session 0's window is full (15 lines, 11 rows) and live; session 1 is
    // being paged through by the operator.
    for (int i = 0; i < 15; ++i)
        wprintf(0, COLOR_RX_INFO, "line %d\n", i);
    for (int i = 0; i < 3; ++i)
        wprintf(1, COLOR_RX_INFO, "s1 line %d\n", i);
    start_scrollback(1);
    const std::vector<std::string> session0_rows = window_rows(0);
    const std::vector<std::string> session1_rows = window_rows(1);

    save_screen();
    EXPECT_EQ(scrollback[0], 1);
    EXPECT_EQ(scrollback[1], 1);
    wprintf(0, COLOR_RX_INFO, "arrived 1\narrived 2\n");
    wprintf(1, COLOR_RX_INFO, "arrived for session 1\n");
    EXPECT_EQ(window_rows(0), session0_rows) << "frozen while saved";
    fill_pattern(0);  // the view's own painting
    restore_screen();

    EXPECT_EQ(scrollback[0], 0) << "the save's view has ended";
    std::vector<std::string> want;
    for (int i = 6; i < 15; ++i)
        want.push_back("line " + std::to_string(i));
    want.push_back("arrived 1");
    want.push_back("arrived 2");
    EXPECT_EQ(window_rows(0), want);
    EXPECT_EQ(scrollback[1], 1) << "a view of the operator's own stays";
    EXPECT_EQ(window_rows(1), session1_rows);
    EXPECT_EQ(stored_lines(1)[3], "arrived for session 1\n") << "stored, not shown";
}

TEST_F(session_screen, FewerSessionsAfterTheSaveLeaveNoWindowFrozen)
{
    save_screen();
    cfg.n_sessions = 1;  // the configuration editor runs inside a save
    restore_screen();
    EXPECT_EQ(scrollback[0], 0);
    EXPECT_EQ(scrollback[1], 0);
}

TEST_F(session_screen, UnmatchedSavesAreProgrammingErrors)
{
    EXPECT_DEATH(restore_screen(), "Assertion failed: save_len,");
    EXPECT_DEATH(
        {
            save_screen();
            save_screen();
        },
        "Assertion failed: !save_len,");
}
