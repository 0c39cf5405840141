// Terminal keys through a pseudo-terminal: the byte sequences that xterm and
// tmux send come out of the keyboard layer as PC key codes; break keys do not
// stop the program, SIGTERM ends it with the terminal as it was found, and a
// terminal smaller than 80 x 24 is refused.
#include "platform/pc_keys.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>
#include <vector>

namespace {

// The key echo program, run with its terminal on the slave side of a pty of
// our own; its key codes come back through a pipe.
struct pty_program {
    int master = -1;
    int slave = -1;
    int codes_fd = -1;
    pid_t pid = -1;
    std::string screen;   // everything the program wrote to its terminal
    std::string lines;    // unread text from the pipe
    termios before = {};

    ~pty_program()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        for (int fd : {master, slave, codes_fd})
            if (fd >= 0)
                close(fd);
    }

    // Starts the program on a terminal of the given type and size.
    void start(const char *term, unsigned short columns, unsigned short rows,
               const char *locale = "C.UTF-8")
    {
        struct winsize ws = {};
        ws.ws_col = columns;
        ws.ws_row = rows;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &ws), 0);
        ASSERT_EQ(tcgetattr(slave, &before), 0);
        int pipe_fds[2];
        ASSERT_EQ(pipe(pipe_fds), 0);
        pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(master);
            close(pipe_fds[0]);
            if (login_tty(slave) != 0)
                _exit(126);
            setenv("TERM", term, 1);
            setenv("LC_ALL", locale, 1);
            unsetenv("LINES");
            unsetenv("COLUMNS");
            unsetenv("ESCDELAY");
            std::string fd = std::to_string(pipe_fds[1]);
            execl(VM_PROGRAM_keyecho, VM_PROGRAM_keyecho, fd.c_str(), (char *)nullptr);
            _exit(127);
        }
        close(pipe_fds[1]);
        codes_fd = pipe_fds[0];
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
        fcntl(codes_fd, F_SETFL, fcntl(codes_fd, F_GETFL) | O_NONBLOCK);
    }

    // Reads what is there from the terminal and the pipe, waiting up to `ms`
    // (a pipe at its end is no longer waited on).
    void pump(int ms)
    {
        struct pollfd fds[2] = {{master, POLLIN, 0}, {codes_fd, POLLIN, 0}};
        if (poll(fds, codes_fd >= 0 ? 2 : 1, ms) <= 0)
            return;
        char buf[4096];
        ssize_t n;
        while ((n = read(master, buf, sizeof buf)) > 0)
            screen.append(buf, size_t(n));
        if (codes_fd < 0)
            return;
        while ((n = read(codes_fd, buf, sizeof buf)) > 0)
            lines.append(buf, size_t(n));
        if (n == 0) {
            close(codes_fd);
            codes_fd = -1;
        }
    }

    // The next line from the pipe, or "" after `ms` milliseconds.
    std::string next_line(int ms)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            size_t eol = lines.find('\n');
            if (eol != std::string::npos) {
                std::string line = lines.substr(0, eol);
                lines.erase(0, eol + 1);
                return line;
            }
            if (std::chrono::steady_clock::now() >= deadline)
                return "";
            pump(5);
        }
    }

    void send(const std::string &bytes)
    {
        ASSERT_EQ(write(master, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }

    // The key codes that arrive within `ms` milliseconds of quiet.
    std::vector<uint16_t> codes(size_t wanted, int ms)
    {
        std::vector<uint16_t> got;
        while (got.size() < wanted) {
            std::string line = next_line(ms);
            if (line.empty())
                break;
            got.push_back(uint16_t(std::stoul(line, nullptr, 16)));
        }
        return got;
    }

    bool running()
    {
        return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0;
    }

    // Exit status after waiting up to `ms` milliseconds; -1 if still running.
    int wait_exit(int ms)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < deadline) {
            int st = 0;
            if (waitpid(pid, &st, WNOHANG) == pid) {
                pid = -1;
                pump(0);
                return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            }
            pump(10);
            if (codes_fd < 0)
                poll(nullptr, 0, 5);
        }
        return -1;
    }

    // True when the terminal's settings are those found at the start.
    bool termios_restored()
    {
        termios now = {};
        if (tcgetattr(slave, &now) != 0)
            return false;
        return now.c_iflag == before.c_iflag && now.c_oflag == before.c_oflag &&
               now.c_cflag == before.c_cflag && now.c_lflag == before.c_lflag &&
               std::memcmp(now.c_cc, before.c_cc, sizeof now.c_cc) == 0;
    }
};

struct key_row {
    std::string name;
    std::string xterm;   // what xterm sends
    std::string tmux;    // what tmux sends
    std::vector<uint16_t> codes;
};

// Keys whose bytes both terminals share, or that differ between them.
std::vector<key_row> key_rows()
{
    std::vector<key_row> rows = {
        {"F1", "\033OP", "\033OP", {KEY_F1}},
        {"F2", "\033OQ", "\033OQ", {KEY_F2}},
        {"F3", "\033OR", "\033OR", {KEY_F3}},
        {"F4", "\033OS", "\033OS", {KEY_F4}},
        {"F5", "\033[15~", "\033[15~", {KEY_F5}},
        {"F6", "\033[17~", "\033[17~", {KEY_F6}},
        {"F7", "\033[18~", "\033[18~", {KEY_F7}},
        {"F8", "\033[19~", "\033[19~", {KEY_F8}},
        {"F9", "\033[20~", "\033[20~", {KEY_F9}},
        {"F10", "\033[21~", "\033[21~", {KEY_F10}},
        {"Up", "\033OA", "\033OA", {KEY_UP}},
        {"Down", "\033OB", "\033OB", {KEY_DOWN}},
        {"Right", "\033OC", "\033OC", {KEY_RIGHT}},
        {"Left", "\033OD", "\033OD", {KEY_LEFT}},
        // Cursor keys in normal mode, sent by terminals that ignore the
        // keypad-transmit request.
        {"Up, normal mode", "\033[A", "\033[A", {KEY_UP}},
        {"PgUp", "\033[5~", "\033[5~", {KEY_PGUP}},
        {"PgDn", "\033[6~", "\033[6~", {KEY_PGDN}},
        {"Home", "\033OH", "\033[1~", {KEY_HOME}},
        {"End", "\033OF", "\033[4~", {KEY_END}},
        {"Ins", "\033[2~", "\033[2~", {KEY_INS}},
        {"Del", "\033[3~", "\033[3~", {KEY_DEL}},
        {"Enter (CR)", "\r", "\r", {KEY_ENTER}},
        {"Ctrl-J", "\n", "\n", {KEY_ENTER}},
        {"Backspace ^H", "\b", "\b", {KEY_BS}},
        {"Backspace DEL", "\177", "\177", {KEY_BS}},
        {"Esc alone", "\033", "\033", {KEY_ESC}},
        // Esc and a non-letter typed ahead stay two keys.
        {"Esc then Enter", "\033\r", "\033\r", {KEY_ESC, KEY_ENTER}},
        {"Ctrl-C is a key", "\003", "\003", {0x03}},
        {"Ctrl-backslash is a key", "\034", "\034", {0x1C}},
        {"Ctrl-Z is a key", "\032", "\032", {0x1A}},
        {"Tab", "\t", "\t", {KEY_TAB}},
        {"letters", "aZ", "aZ", {'a', 'Z'}},
        {"Alt-Q upper case", "\033Q", "\033Q", {KEY_ALT_Q}},
        // A character of code page 437 typed in UTF-8.
        {"e acute", "\xc3\xa9", "\xc3\xa9", {0x82}},
        // F12 is not a key of the program: dropped.
        {"F12 dropped", "\033[24~z", "\033[24~z", {'z'}},
    };
    for (int i = 0; i < 26; ++i) {
        std::string seq = std::string("\033") + char('a' + i);
        rows.push_back({std::string("Alt-") + char('A' + i), seq, seq, {alt_key_codes[i]}});
    }
    return rows;
}

// Each key is sent on its own and must come back as exactly its codes.
void check_keys(const char *term, bool tmux)
{
    SCOPED_TRACE(term);
    pty_program p;
    p.start(term, 80, 25);
    ASSERT_EQ(p.next_line(3000), "ready") << p.screen;
    for (const key_row &row : key_rows()) {
        p.send(tmux ? row.tmux : row.xterm);
        EXPECT_EQ(p.codes(row.codes.size(), 1000), row.codes) << row.name;
        EXPECT_EQ(p.codes(1, 40), std::vector<uint16_t>{}) << row.name << ": extra key";
    }
    EXPECT_TRUE(p.running()) << "a break key stopped the program";
    kill(p.pid, SIGTERM);
    EXPECT_EQ(p.wait_exit(3000), 0);
    EXPECT_TRUE(p.termios_restored());
}

std::vector<uint16_t> codes_of(uint16_t code) { return {code}; }

} // namespace

TEST(TerminalKeys, XtermKeysArriveAsPcKeyCodes) { check_keys("xterm-256color", false); }

TEST(TerminalKeys, TmuxKeysArriveAsPcKeyCodes) { check_keys("tmux-256color", true); }

TEST(TerminalKeys, MetaBitGivesAltInAnAsciiLocale)
{
    pty_program p;
    p.start("xterm-256color", 80, 25, "C");
    ASSERT_EQ(p.next_line(3000), "ready");
    p.send("\xe1");
    EXPECT_EQ(p.codes(1, 1000), codes_of(KEY_ALT_A));
    p.send("\033x");
    EXPECT_EQ(p.codes(1, 1000), codes_of(KEY_ALT_X));
}

TEST(TerminalKeys, SighupEndsTheProgramAndRestoresTheTerminal)
{
    pty_program p;
    p.start("xterm-256color", 100, 30);
    ASSERT_EQ(p.next_line(3000), "ready");
    kill(p.pid, SIGHUP);
    EXPECT_EQ(p.wait_exit(3000), 0);
    EXPECT_TRUE(p.termios_restored());
}

TEST(TerminalKeys, TerminalSmallerThan80x24IsRefused)
{
    struct size_row {
        const char *name;
        unsigned short columns, rows;
    };
    const size_row rows[] = {
        {"too narrow", 79, 30},
        {"too short", 100, 23},
    };
    for (const auto &row : rows) {
        pty_program p;
        p.start("xterm-256color", row.columns, row.rows);
        EXPECT_EQ(p.wait_exit(3000), 255) << row.name;
        EXPECT_NE(p.screen.find("needs at least 80 x 24"), std::string::npos)
            << row.name << ": " << p.screen;
        EXPECT_TRUE(p.termios_restored()) << row.name;
    }
}
