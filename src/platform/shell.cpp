// Running the operator's shell with the terminal handed back.
#include "platform/shell.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/host.h"
#include "platform/terminal.h"

int host_run_shell(std::string &shell)
{
    const char *env = std::getenv("SHELL");
    shell = (env && *env) ? env : "/bin/sh";
    if (host.display_terminal)
        terminal_suspend();
    // The shell must see Ctrl-C as a signal again; the exec resets handlers
    // but not ignored signals, so the child restores them first.
    pid_t pid = fork();
    if (pid == 0) {
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGQUIT, SIG_DFL);
        std::signal(SIGPIPE, SIG_DFL);
        execlp(shell.c_str(), shell.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    bool ran = false;
    if (pid > 0) {
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        ran = !(WIFEXITED(status) && WEXITSTATUS(status) == 127);
    }
    if (host.display_terminal)
        terminal_resume();
    return ran ? 1 : 0;
}
