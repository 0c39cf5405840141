// A failed invariant gives the terminal back before the program stops:
// abort() runs no exit handler, so without the clean-up that start-up
// registers the operator's terminal stayed raw, on the program's screen.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include "core/velmorix.h"
#include "platform/host.h"
#include "util/vm_assert.h"

namespace {

// True when the terminal's settings are `before`.
bool same_settings(int fd, const termios &before)
{
    termios now = {};
    return tcgetattr(fd, &now) == 0 && now.c_iflag == before.c_iflag && now.c_oflag == before.c_oflag &&
           now.c_cflag == before.c_cflag && now.c_lflag == before.c_lflag &&
           std::memcmp(now.c_cc, before.c_cc, sizeof now.c_cc) == 0;
}

} // namespace

TEST(TerminalRestore, AFailedInvariantGivesTheTerminalBackBeforeItsMessage)
{
    struct winsize ws = {};
    ws.ws_col = 80;
    ws.ws_row = 25;
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &ws), 0);
    termios before = {};
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(master);
        if (login_tty(slave) != 0)
            _exit(126);
        struct rlimit no_core = {0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        setenv("TERM", "xterm-256color", 1);
        setenv("LC_ALL", "C.UTF-8", 1);
        unsetenv("LINES");
        unsetenv("COLUMNS");
        host.display_terminal = true;
        if (!open_startup_display(true))
            _exit(125);
        volatile bool broken = false;
        VM_ASSERT(broken);
        _exit(0);
    }

    // What the program wrote to its terminal, until it has ended.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    std::string screen;
    int status = 0;
    bool ended = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        struct pollfd in = {master, POLLIN, 0};
        poll(&in, 1, 20);
        char buf[4096];
        ssize_t n;
        while ((n = read(master, buf, sizeof buf)) > 0)
            screen.append(buf, size_t(n));
        ended = waitpid(pid, &status, WNOHANG) == pid;
    }
    char buf[4096];
    ssize_t n;
    while ((n = read(master, buf, sizeof buf)) > 0)
        screen.append(buf, size_t(n));
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    ASSERT_TRUE(ended) << screen;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << "status " << status << ": " << screen;
    EXPECT_TRUE(same_settings(slave, before)) << "the terminal stayed as the program had set it";
    // The message follows the switch back from the program's screen, so the
    // operator can read it.
    size_t message = screen.find("Assertion failed: broken");
    size_t screen_left = screen.rfind("\033[?1049l");
    EXPECT_NE(message, std::string::npos) << screen;
    EXPECT_NE(screen_left, std::string::npos) << "the program's screen was never left";
    EXPECT_LT(screen_left, message);
    close(master);
    close(slave);
}
