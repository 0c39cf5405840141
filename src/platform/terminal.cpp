// The ncurses terminal: page rendering, key translation and terminal state.
#include "platform/terminal.h"

// pc_keys.h before <curses.h>: the curses macros reuse some of its key names.
#include "platform/console.h"
#include "platform/host.h"
#include "platform/keyboard.h"
#include "platform/pc_keys.h"
#include "platform/ports.h"
#include "platform/video.h"

namespace {

// The PC key words whose names the curses macros take over from here on.
constexpr uint16_t PC_ENTER = KEY_ENTER;
constexpr uint16_t PC_HOME = KEY_HOME;
constexpr uint16_t PC_UP = KEY_UP;
constexpr uint16_t PC_LEFT = KEY_LEFT;
constexpr uint16_t PC_RIGHT = KEY_RIGHT;
constexpr uint16_t PC_END = KEY_END;
constexpr uint16_t PC_DOWN = KEY_DOWN;

} // namespace

#define NCURSES_WIDECHAR 1
#include <curses.h>

#include <algorithm>
#include <climits>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <langinfo.h>
#include <poll.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

// Unicode glyphs of code page 437, all 256 codes.
const char32_t CP437_UNICODE[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Nearest ASCII of the codes outside 20h-7Eh: 00h-1Fh, then 7Fh-FFh.
// Box lines become - | +, blocks and shades # : . and letters lose accents.
const char CP437_ASCII_LOW[33] =
    " oo*****#o#oo***><|!PS-|^v><L-^v";
const char CP437_ASCII_HIGH[130] =
    "^"
    "CueaaaaceeeiiiAA"
    "EaAooouuyOUcLYPf"
    "aiounNao?--%%!<>"
    ".:#|++++++|+++++"
    "++++-++++++++-++"
    "+++++++++++##||#"
    "aBGpSsutFOOd8fen"
    "=+><||/~o..vn2# ";

// PC colour order (black, blue, green, cyan, red, magenta, brown, grey) to ANSI.
const int PC_TO_ANSI[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// PC key words of the curses function keys the program uses.
struct curses_key_word {
    int curses_key;
    uint16_t word;
};
const curses_key_word CURSES_KEY_WORDS[] = {
    {KEY_F(1), KEY_F1}, {KEY_F(2), KEY_F2}, {KEY_F(3), KEY_F3},
    {KEY_F(4), KEY_F4}, {KEY_F(5), KEY_F5}, {KEY_F(6), KEY_F6},
    {KEY_F(7), KEY_F7}, {KEY_F(8), KEY_F8}, {KEY_F(9), KEY_F9},
    {KEY_F(10), KEY_F10},
    {KEY_HOME, PC_HOME}, {KEY_A1, PC_HOME},
    {KEY_UP, PC_UP},
    {KEY_PPAGE, KEY_PGUP}, {KEY_A3, KEY_PGUP},
    {KEY_LEFT, PC_LEFT},
    {KEY_RIGHT, PC_RIGHT},
    {KEY_END, PC_END}, {KEY_C1, PC_END},
    {KEY_DOWN, PC_DOWN},
    {KEY_NPAGE, KEY_PGDN}, {KEY_C3, KEY_PGDN},
    {KEY_IC, KEY_INS},
    {KEY_DC, KEY_DEL},
    {KEY_ENTER, PC_ENTER},
    {KEY_BACKSPACE, KEY_BS},
};

// Sequences that terminals send for these keys besides their terminfo
// entries (normal cursor mode, other Home/End conventions).
struct extra_key_sequence {
    const char *sequence;
    int curses_key;
};
const extra_key_sequence EXTRA_KEY_SEQUENCES[] = {
    {"\033[A", KEY_UP},    {"\033[B", KEY_DOWN},  {"\033[C", KEY_RIGHT},
    {"\033[D", KEY_LEFT},  {"\033[H", KEY_HOME},  {"\033[F", KEY_END},
    {"\033OH", KEY_HOME},  {"\033OF", KEY_END},   {"\033[1~", KEY_HOME},
    {"\033[4~", KEY_END},  {"\033[7~", KEY_HOME}, {"\033[8~", KEY_END},
    {"\033[2~", KEY_IC},   {"\033[3~", KEY_DC},   {"\033[5~", KEY_PPAGE},
    {"\033[6~", KEY_NPAGE}, {"\033OP", KEY_F(1)}, {"\033OQ", KEY_F(2)},
    {"\033OR", KEY_F(3)},  {"\033OS", KEY_F(4)},  {"\033[11~", KEY_F(1)},
    {"\033[12~", KEY_F(2)}, {"\033[13~", KEY_F(3)}, {"\033[14~", KEY_F(4)},
};

constexpr int MIN_COLUMNS = 80;
constexpr int MIN_ROWS = 24;
constexpr int ESCAPE_DELAY_MS = 25;
constexpr uint64_t REFRESH_INTERVAL_MS = 20;
// How often the input is looked at for a hang-up.
constexpr uint64_t HANG_UP_CHECK_MS = 200;
// How long a row request waits for the terminal to change its size.
constexpr int ROW_REQUEST_WAIT_MS = 300;
constexpr int ROW_REQUEST_STEP_MS = 10;

struct terminal_state {
    SCREEN *screen = nullptr;
    bool files_open = false;          // the terminal device is in use
    FILE *tty = nullptr;              // /dev/tty when we opened it
    int in_fd = -1;
    int out_fd = -1;
    termios saved_termios = {};
    bool termios_saved = false;
    bool suspended = false;
    bool has_color = false;
    bool bright_colors = false;       // 16 colours: intensity as colour + 8
    bool ascii_alt_meta = false;      // plain ASCII locale: bit 7 is the meta key
    bool utf8 = false;
    wchar_t glyph[256] = {};
    short pair_of[16][8] = {};        // colour pair per ANSI fg/bg, -1 = none yet
    int next_pair = 1;
    std::vector<uint8_t> shadow;      // the cells last drawn
    uint32_t shown_generation = 0;
    uint8_t shown_page = 0;
    uint8_t shown_mode = 0;
    bool repaint = true;              // redraw every row, clear the screen first
    int cursor_shown = -1;            // curs_set state: 0, 1, or -1 unknown
    uint64_t last_draw_ms = 0;
    uint64_t last_hang_up_check_ms = 0;
    bool hung_up = false;
    bool resized = false;             // the terminal changed its size since the last look
};

terminal_state term;

// True while the terminal is open and not handed to a child program.
bool terminal_active() { return term.screen && !term.suspended; }

// Milliseconds of the real monotonic clock (the screen runs on real time).
uint64_t now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

// True when the locale's character set is UTF-8.
bool locale_is_utf8()
{
    const char *codeset = nl_langinfo(CODESET);
    return strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "utf8") == 0;
}

// True when the locale's character set is plain ASCII (C, POSIX).
bool locale_is_ascii()
{
    const char *codeset = nl_langinfo(CODESET);
    return strcasecmp(codeset, "ANSI_X3.4-1968") == 0 || strcasecmp(codeset, "ASCII") == 0;
}

// Chooses the drawn character of every code: the glyph where the locale can
// show it in one column, the nearest ASCII otherwise.
void build_glyph_table()
{
    for (int c = 0; c < 256; ++c) {
        wchar_t wide = wchar_t(cp437_to_unicode(uint8_t(c)));
        bool usable = term.utf8 && wcwidth(wide) == 1;
        term.glyph[c] = usable ? wide : wchar_t(cp437_to_ascii(uint8_t(c)));
    }
}

// Colour pair for an ANSI foreground and background, allocated on first use;
// pair 0 is grey on black, and when pairs run out that one serves.
short color_pair(int fg, int bg)
{
    if (fg == COLOR_WHITE && bg == COLOR_BLACK)
        return 0;
    short &pair = term.pair_of[fg][bg];
    if (pair >= 0)
        return pair;
    if (term.next_pair >= COLOR_PAIRS || term.next_pair > SHRT_MAX)
        return 0;
    pair = short(term.next_pair++);
    init_pair(pair, short(fg), short(bg));
    return pair;
}

// The drawn cell of a character code and attribute.
void render_cell(cchar_t *cell, uint8_t code, uint8_t attr)
{
    wchar_t text[2] = {term.glyph[code], L'\0'};
    attr_t attrs = (attr & 0x80) ? A_BLINK : A_NORMAL;
    short pair = 0;
    if (bios_video.mode == VIDEO_MODE_MONO || !term.has_color) {
        unsigned style = mono_style(attr);
        if (style & MONO_HIDDEN)
            text[0] = L' ';
        if (style & MONO_BOLD)
            attrs |= A_BOLD;
        if (style & MONO_REVERSE)
            attrs |= A_REVERSE;
        if (style & MONO_UNDERLINE)
            attrs |= A_UNDERLINE;
    } else {
        int fg = pc_color_to_ansi(attr & 0x0F);
        if (!term.bright_colors && (fg & 8)) {
            fg &= 7;
            attrs |= A_BOLD;
        }
        pair = color_pair(fg, pc_color_to_ansi((attr >> 4) & 7));
    }
    setcchar(cell, text, attrs, pair, nullptr);
}

// Draws one row of the page into the curses screen, clipped to its width.
void draw_row(const uint8_t *page, int y, int columns)
{
    cchar_t cells[VIDEO_MAX_COLUMNS];
    const uint8_t *src = page + size_t(y) * bios_video.columns * 2;
    for (int x = 0; x < columns; ++x)
        render_cell(&cells[x], src[x * 2], src[x * 2 + 1]);
    mvwadd_wchnstr(stdscr, y, 0, cells, columns);
}

// Shows the hardware cursor at its cell when that is visible, else hides it.
void place_cursor(int rows, int columns)
{
    uint16_t index = bios_video.hw_cursor;
    int y = index / bios_video.columns;
    int x = index % bios_video.columns;
    int visible = index != VIDEO_CURSOR_HIDDEN && y < rows && x < columns;
    if (visible)
        wmove(stdscr, y, x);
    if (visible != term.cursor_shown) {
        curs_set(visible);
        term.cursor_shown = visible;
    }
}

// Pushes a key word unless it is 0 (a key the tables do not know).
void push_key(uint16_t word)
{
    if (word)
        bios_push_key(word);
}

// The key word of a curses function key, or 0.
uint16_t curses_key_word_of(wint_t key)
{
    for (const auto &k : CURSES_KEY_WORDS)
        if (wint_t(k.curses_key) == key)
            return k.word;
    return 0;
}

// The letter index (0 for A) of an ASCII letter, or -1.
int letter_index(wint_t ch)
{
    if (ch >= 'a' && ch <= 'z')
        return int(ch - 'a');
    if (ch >= 'A' && ch <= 'Z')
        return int(ch - 'A');
    return -1;
}

// The key word of a typed character, or 0 when it has no PC key.
uint16_t char_key_word(wint_t ch)
{
    if (ch == '\r' || ch == '\n')
        return PC_ENTER;
    if (ch == 0x7F || ch == 0x08)
        return KEY_BS;
    if (ch < 0x80)
        return uint16_t(ch);
    if (term.ascii_alt_meta) {
        int letter = ch <= 0xFF ? letter_index(ch & 0x7F) : -1;
        return letter >= 0 ? alt_key_codes[letter] : 0;
    }
    return unicode_to_cp437(char32_t(ch));
}

// Reads one key as wget_wch reports it. In a plain ASCII locale bytes with
// bit 7 (the meta key) have no wide character, so the input is read by bytes.
int read_one_key(wint_t *ch)
{
    if (!term.ascii_alt_meta)
        return wget_wch(stdscr, ch);
    int c = wgetch(stdscr);
    if (c == ERR)
        return ERR;
    *ch = wint_t(c);
    return c >= KEY_MIN ? KEY_CODE_YES : OK;
}

// A terminal that hung up while a child program had it (an interactive shell
// takes the terminal's foreground, so the hang-up signal went to the shell
// alone) ends the program as a hang-up signal would. Looked at about five
// times a second.
void check_hang_up()
{
    uint64_t now = now_ms();
    if (term.hung_up || now - term.last_hang_up_check_ms < HANG_UP_CHECK_MS)
        return;
    term.last_hang_up_check_ms = now;
    struct pollfd input = {term.in_fd, POLLIN, 0};
    if (poll(&input, 1, 0) > 0 && (input.revents & (POLLHUP | POLLERR | POLLNVAL))) {
        term.hung_up = true;
        raise(SIGHUP);
    }
}

// Keyboard source: moves every key the terminal has into the BIOS buffer.
// An Esc directly followed by a letter is that letter's Alt key; followed by
// anything else it is the Esc key and the next key stands on its own.
void read_terminal_keys()
{
    if (!terminal_active())
        return;
    check_hang_up();
    bool escape = false;
    for (;;) {
        wint_t ch = 0;
        int kind = read_one_key(&ch);
        if (kind == ERR)
            break;
        if (escape) {
            escape = false;
            int letter = kind == OK ? letter_index(ch) : -1;
            if (letter >= 0) {
                push_key(alt_key_codes[letter]);
                continue;
            }
            push_key(KEY_ESC);
        }
        if (kind == KEY_CODE_YES) {
            if (ch == KEY_RESIZE)
                term.repaint = term.resized = true;
            else
                push_key(curses_key_word_of(ch));
        } else if (ch == 0x1B) {
            escape = true;
        } else {
            push_key(char_key_word(ch));
        }
    }
    if (escape)
        push_key(KEY_ESC);
}

// Rows the terminal has now, from the terminal itself.
int terminal_rows_now()
{
    struct winsize ws = {};
    if (ioctl(term.out_fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0)
        return ws.ws_row;
    return LINES;
}

// Asks the terminal for `rows` rows (window-size control sequence), waits
// briefly for it to comply and returns the rows it now has.
uint16_t request_terminal_rows(uint16_t rows)
{
    if (!terminal_active())
        return uint16_t(bios_video.rows_minus_1 + 1);
    char sequence[32];
    int n = std::snprintf(sequence, sizeof sequence, "\033[8;%u;%dt", unsigned(rows), COLS);
    if (write(term.out_fd, sequence, size_t(n)) != n)
        return uint16_t(LINES);
    for (int waited = 0; waited < ROW_REQUEST_WAIT_MS && terminal_rows_now() != rows;
         waited += ROW_REQUEST_STEP_MS)
        poll(nullptr, 0, ROW_REQUEST_STEP_MS);
    struct winsize ws = {};
    if (ioctl(term.out_fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0 &&
        (ws.ws_row != LINES || ws.ws_col != COLS))
        resize_term(ws.ws_row, ws.ws_col);
    term.repaint = true;
    return uint16_t(std::min(LINES, int(VIDEO_MAX_ROWS)));
}

// Colour mode can be shown only on a terminal with colours.
bool terminal_color_allowed() { return term.has_color; }

const video_host_hooks TERMINAL_VIDEO_HOOKS = {terminal_color_allowed, request_terminal_rows};

// Speaker start hook: one ring of the terminal bell.
void ring_bell()
{
    if (terminal_active())
        beep();
}

// Sets up colours: pairs on demand, bright colours where there are 16.
void setup_colors()
{
    term.has_color = has_colors() && start_color() == OK && COLORS >= 8;
    term.bright_colors = term.has_color && COLORS >= 16;
    for (auto &row : term.pair_of)
        for (auto &pair : row)
            pair = -1;
    term.next_pair = 1;
}

// Extra key sequences for keys whose terminfo entry names another one.
void define_extra_keys()
{
    for (const auto &k : EXTRA_KEY_SEQUENCES)
        if (key_defined(k.sequence) == 0)
            define_key(k.sequence, k.curses_key);
}

// Opens the terminal device: /dev/tty, else standard input and output.
bool open_tty_files(FILE **in, FILE **out)
{
    term.tty = std::fopen("/dev/tty", "r+");
    if (term.tty) {
        *in = *out = term.tty;
    } else if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) {
        *in = stdin;
        *out = stdout;
    } else {
        return false;
    }
    term.files_open = true;
    term.in_fd = fileno(*in);
    term.out_fd = fileno(*out);
    term.termios_saved = tcgetattr(term.in_fd, &term.saved_termios) == 0;
    return true;
}

} // namespace

char32_t cp437_to_unicode(uint8_t code) { return CP437_UNICODE[code]; }

char cp437_to_ascii(uint8_t code)
{
    if (code < 0x20)
        return CP437_ASCII_LOW[code];
    if (code < 0x7F)
        return char(code);
    return CP437_ASCII_HIGH[code - 0x7F];
}

uint8_t unicode_to_cp437(char32_t ch)
{
    if (ch < 0x80)
        return uint8_t(ch);
    for (int c = 0x80; c < 256; ++c)
        if (CP437_UNICODE[c] == ch)
            return uint8_t(c);
    return 0;
}

int pc_color_to_ansi(int pc_color) { return (pc_color & 8) | PC_TO_ANSI[pc_color & 7]; }

unsigned mono_style(uint8_t attr)
{
    int fg = attr & 0x07;
    int bg = (attr >> 4) & 0x07;
    bool bright = attr & 0x08;
    unsigned style = (attr & 0x80) ? MONO_BLINK : 0u;
    if (bright)
        style |= MONO_BOLD;
    if (bg & 0x02)
        style |= MONO_REVERSE;
    if (fg == bg && !bright)
        style |= MONO_HIDDEN;
    if ((attr & 0x77) == 0x01)
        style |= MONO_UNDERLINE;
    return style;
}

int terminal_open(uint16_t requested_rows, std::string &error)
{
    if (!host.display_terminal) {
        video_host_setup(VIDEO_MODE_COLOR, MIN_COLUMNS, MIN_ROWS);
        return 1;
    }
    if (term.screen)
        return 1;
    std::setlocale(LC_CTYPE, "");
    term.utf8 = locale_is_utf8();
    term.ascii_alt_meta = locale_is_ascii();
    FILE *in = nullptr;
    FILE *out = nullptr;
    if (!open_tty_files(&in, &out)) {
        error = "No terminal to show the screen on (set display = none in VELMORIX.INI).";
        return 0;
    }
    term.screen = newterm(nullptr, out, in);
    if (!term.screen) {
        const char *type = std::getenv("TERM");
        error = std::string("Cannot use the terminal type \"") + (type ? type : "") + "\".";
        terminal_close();
        return 0;
    }
    set_term(term.screen);
    // A terminal that cannot move its cursor (TERM=dumb, a printing
    // terminal) cannot show a screen of windows: refused like an unknown one.
    const char *cup = tigetstr(const_cast<char *>("cup"));
    if (!cup || cup == reinterpret_cast<const char *>(-1)) {
        const char *type = std::getenv("TERM");
        error = std::string("Cannot use the terminal type \"") + (type ? type : "") + "\".";
        terminal_close();
        return 0;
    }
    raw();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    set_escdelay(ESCAPE_DELAY_MS);
    define_extra_keys();
    term.suspended = false;
    if (requested_rows)
        request_terminal_rows(requested_rows);
    if (COLS < MIN_COLUMNS || LINES < MIN_ROWS) {
        error = "The terminal has " + std::to_string(COLS) + " columns and " +
                std::to_string(LINES) + " rows; Velmorix needs at least " +
                std::to_string(MIN_COLUMNS) + " x " + std::to_string(MIN_ROWS) + ".";
        terminal_close();
        return 0;
    }
    setup_colors();
    build_glyph_table();
    video_host_setup(term.has_color ? VIDEO_MODE_COLOR : VIDEO_MODE_MONO,
                     uint16_t(std::min(COLS, int(VIDEO_MAX_COLUMNS))),
                     uint16_t(std::min(LINES, int(VIDEO_MAX_ROWS))));
    set_keyboard_source(read_terminal_keys);
    set_video_host_hooks(&TERMINAL_VIDEO_HOOKS);
    if (host.sound_bell)
        set_speaker_start_hook(ring_bell);
    console_set_terminal_active(true);
    term.repaint = true;
    term.cursor_shown = -1;
    terminal_refresh(true);
    return 1;
}

void terminal_close()
{
    if (!term.files_open)
        return;
    if (term.screen) {
        set_keyboard_source(nullptr);
        set_video_host_hooks(nullptr);
        set_speaker_start_hook(nullptr);
        console_set_terminal_active(false);
        if (!term.suspended) {
            keypad(stdscr, FALSE);
            curs_set(1);
            endwin();
        }
        delscreen(term.screen);
        term.screen = nullptr;
    }
    if (term.termios_saved)
        tcsetattr(term.in_fd, TCSADRAIN, &term.saved_termios);
    if (term.tty)
        std::fclose(term.tty);
    term.tty = nullptr;
    term.files_open = false;
    term.in_fd = term.out_fd = -1;
    term.termios_saved = false;
    term.suspended = false;
    term.shadow.clear();
}

void terminal_refresh(bool force)
{
    if (!terminal_active() || !video_memory)
        return;
    uint64_t now = now_ms();
    if (!force && now - term.last_draw_ms < REFRESH_INTERVAL_MS)
        return;
    const uint8_t *page = video_memory + size_t(bios_video.active_page) * bios_video.page_size;
    size_t size = bios_video.page_size;
    bool all = term.repaint || term.shadow.size() != size ||
               term.shown_page != bios_video.active_page || term.shown_mode != bios_video.mode;
    if (!all && term.shown_generation == bios_video.generation &&
        std::memcmp(term.shadow.data(), page, size) == 0)
        return;
    if (term.repaint)
        clearok(curscr, TRUE);
    int rows = std::min(int(bios_video.rows_minus_1) + 1, LINES);
    int columns = std::min(int(bios_video.columns), COLS);
    size_t row_bytes = size_t(bios_video.columns) * 2;
    for (int y = 0; y < rows; ++y) {
        size_t at = size_t(y) * row_bytes;
        if (all || std::memcmp(term.shadow.data() + at, page + at, row_bytes) != 0)
            draw_row(page, y, columns);
    }
    term.shadow.assign(page, page + size);
    term.shown_generation = bios_video.generation;
    term.shown_page = bios_video.active_page;
    term.shown_mode = bios_video.mode;
    term.repaint = false;
    place_cursor(rows, columns);
    wrefresh(stdscr);
    term.last_draw_ms = now;
}

bool terminal_take_new_size(uint16_t *columns, uint16_t *rows)
{
    if (!terminal_active() || !term.resized)
        return false;
    term.resized = false;
    uint16_t c = uint16_t(std::clamp(COLS, MIN_COLUMNS, int(VIDEO_MAX_COLUMNS)));
    uint16_t r = uint16_t(std::clamp(LINES, MIN_ROWS, int(VIDEO_MAX_ROWS)));
    if (c == bios_video.columns && r == bios_video.rows_minus_1 + 1)
        return false;
    *columns = c;
    *rows = r;
    return true;
}

void terminal_wait_for_input(int ms)
{
    if (!terminal_active()) {
        poll(nullptr, 0, ms);
        return;
    }
    terminal_refresh(false);
    if (bios_key_waiting())
        return;
    struct pollfd input = {term.in_fd, POLLIN, 0};
    poll(&input, 1, ms);
}

namespace {

// Leaves the displayed page's text, down to its last non-blank row, on the
// terminal's own screen, so that a child program starts below what the page
// showed (the shell's "Type EXIT" hint) rather than below whatever was
// there before the program started.
void print_page_text()
{
    if (!video_memory || term.out_fd < 0)
        return;
    const uint8_t *page = video_memory + size_t(bios_video.active_page) * bios_video.page_size;
    int rows = std::min(int(bios_video.rows_minus_1) + 1, LINES);
    int columns = std::min(int(bios_video.columns), COLS);
    std::string out, pending;
    for (int y = 0; y < rows; ++y) {
        const uint8_t *src = page + size_t(y) * bios_video.columns * 2;
        std::string line;
        std::mbstate_t state{};
        for (int x = 0; x < columns; ++x) {
            char bytes[MB_LEN_MAX];
            size_t n = std::wcrtomb(bytes, term.glyph[src[x * 2]], &state);
            if (n == size_t(-1)) {
                bytes[0] = ' ';
                n = 1;
                state = std::mbstate_t{};
            }
            line.append(bytes, n);
        }
        line.erase(line.find_last_not_of(' ') + 1);
        pending += line + "\n";
        if (!line.empty()) {
            out += pending;
            pending.clear();
        }
    }
    for (size_t done = 0; done < out.size();) {
        ssize_t n = write(term.out_fd, out.data() + done, out.size() - done);
        if (n <= 0)
            break;
        done += size_t(n);
    }
}

} // namespace

void terminal_suspend()
{
    if (!terminal_active())
        return;
    def_prog_mode();
    endwin();
    print_page_text();
    term.suspended = true;
    console_set_terminal_active(false);
}

void terminal_resume()
{
    if (!term.screen || !term.suspended)
        return;
    reset_prog_mode();
    term.suspended = false;
    keypad(stdscr, TRUE);
    console_set_terminal_active(true);
    term.repaint = true;
    term.cursor_shown = -1;
    terminal_refresh(true);
}
