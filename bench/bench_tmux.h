// Shared by the benchmarks that drive real Velmorix processes: shell
// quoting, a command's output, the build directory, a private tmux terminal
// per program and a helper process in the background.
#pragma once
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace bench {

using clock_type = std::chrono::steady_clock;

// Shell-quotes one word.
inline std::string sh_quote(const std::string &s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs a shell command; its standard output.
inline std::string run_capture(const std::string &cmd)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

// The directory of this program: the tools are built beside it.
inline std::string own_dir()
{
    return std::filesystem::canonical("/proc/self/exe").parent_path().string();
}

// A terminal of its own (a private tmux server) running one program.
struct terminal {
    std::string socket;
    explicit terminal(const std::string &name) : socket(name) {}
    ~terminal()
    {
        run_capture("tmux -L " + socket + " kill-server 2>/dev/null");
        const char *dir = std::getenv("TMUX_TMPDIR");
        std::string path = std::string(dir && *dir ? dir : "/tmp") + "/tmux-" + std::to_string(getuid()) + "/" + socket;
        unlink(path.c_str());
    }
    std::string tmux(const std::string &args) { return run_capture("tmux -L " + socket + " -f /dev/null " + args + " 2>&1"); }
    void start(const std::string &command)
    {
        tmux("new-session -d -x 80 -y 25 " +
             sh_quote("sleep 0.3; exec env TERM=tmux-256color LANG=C.UTF-8 " + command) +
             " \\; set-option -g status off");
    }
    void keys(const std::string &names) { tmux("send-keys " + names); }
    void type(const std::string &text) { tmux("send-keys -l " + sh_quote(text)); }
    std::string screen() { return tmux("capture-pane -p"); }
    bool wait_for(const std::string &text, double seconds)
    {
        auto end = clock_type::now() + std::chrono::duration<double>(seconds);
        while (clock_type::now() < end) {
            if (screen().find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
};

// A helper program run in the background (its output to /dev/null), ended
// with SIGTERM.
struct child_process {
    pid_t pid = -1;
    void start(const std::vector<std::string> &args)
    {
        pid = fork();
        if (pid == 0) {
            int null_fd = open("/dev/null", O_WRONLY);
            dup2(null_fd, 1);
            dup2(null_fd, 2);
            std::vector<char *> argv;
            for (const std::string &a : args)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    ~child_process()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

} // namespace bench
