// Shared by the benchmarks that drive real Velmorix processes: shell
// quoting, a command's output, the build directory, a private tmux terminal
// per program, helper processes in the background and their processor time.
#pragma once
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/sim_channel.h"

namespace bench {

using clock_type = std::chrono::steady_clock;

inline double seconds_since(clock_type::time_point t0)
{
    return std::chrono::duration<double>(clock_type::now() - t0).count();
}

// The whole file as text ("" when it cannot be read).
inline std::string file_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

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

// A wait status as one number: the exit status, or 128 + the signal.
inline int exit_status(int wait_status)
{
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

// Starts args[0] with the arguments. Each standard stream comes from or goes
// to the file named (output files created or emptied), or stays the bench's
// own where the name is "". A `velmorix_home` that is not "" becomes the
// program's VELMORIX_HOME and working directory. The child's pid.
inline pid_t spawn(const std::vector<std::string> &args, const std::string &in, const std::string &out,
                   const std::string &err, const std::string &velmorix_home = "")
{
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    auto redirect = [](const std::string &path, int flags, int fd) {
        if (path.empty())
            return;
        int f = open(path.c_str(), flags, 0600);
        if (f < 0)
            _exit(126);
        dup2(f, fd);
    };
    redirect(in, O_RDONLY, 0);
    redirect(out, O_WRONLY | O_CREAT | O_TRUNC, 1);
    redirect(err, O_WRONLY | O_CREAT | O_TRUNC, 2);
    if (!velmorix_home.empty()) {
        setenv("VELMORIX_HOME", velmorix_home.c_str(), 1);
        if (chdir(velmorix_home.c_str()) != 0)
            _exit(126);
    }
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
}

// A process's user plus system time in clock ticks, from /proc/PID/stat;
// -1 when unknown.
inline long long cpu_ticks(pid_t pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The command name in parentheses may hold blanks: fields count from
    // after its closing parenthesis.
    size_t p = text.rfind(')');
    if (p == std::string::npos)
        return -1;
    std::istringstream in(text.substr(p + 2));
    std::string field;
    long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && in >> field; ++i) {
        if (i == 14)
            utime = std::atoll(field.c_str());
        if (i == 15)
            stime = std::atoll(field.c_str());
    }
    return utime + stime;
}

// A helper program run in the background, ended with SIGTERM: start() sends
// its output to /dev/null; the constructor with streams is spawn()'s.
struct child_process {
    pid_t pid = -1;
    child_process() = default;
    child_process(const std::vector<std::string> &args, const std::string &in, const std::string &out,
                  const std::string &err, const std::string &velmorix_home = "")
        : pid(spawn(args, in, out, err, velmorix_home))
    {
    }
    child_process(const child_process &) = delete;
    child_process &operator=(const child_process &) = delete;
    ~child_process() { stop(); }
    void start(const std::vector<std::string> &args) { pid = spawn(args, "", "/dev/null", "/dev/null"); }
    // SIGTERM and wait; the exit status, -1 when it was not running.
    int stop()
    {
        if (pid <= 0)
            return -1;
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        return exit_status(status);
    }
    long long cpu_ticks() const { return bench::cpu_ticks(pid); }
};

// Keyed stations on a simulated channel (noise sources left out); 0 when
// it cannot be listed.
inline int keyed_count(const std::string &channel)
{
    std::vector<sim_station_info> stations;
    std::string error;
    if (!sim_channel_list(channel, stations, error))
        return 0;
    int n = 0;
    for (const sim_station_info &s : stations)
        n += s.keyed && !s.noise;
    return n;
}

} // namespace bench
