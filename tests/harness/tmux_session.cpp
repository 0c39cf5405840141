// tmux terminals of the tests' and the benchmarks' own.
#include "harness/tmux_session.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

#include "harness/shell.h"

namespace {

std::atomic<int> counter{0};

} // namespace

tmux_session::tmux_session(int cols, int rows) : width(cols), height(rows)
{
    socket = "vmtest-" + std::to_string(getpid()) + "-t" + std::to_string(counter++);
}

tmux_session::~tmux_session()
{
    run_capture("tmux -L " + socket + " kill-server 2>/dev/null");
    // The server leaves its socket file behind: it is ours, so it goes too.
    const char *dir = std::getenv("TMUX_TMPDIR");
    std::string path = std::string(dir && *dir ? dir : "/tmp") + "/tmux-" + std::to_string(getuid()) + "/" + socket;
    unlink(path.c_str());
}

std::string tmux_session::tmux(const std::vector<std::string> &args)
{
    std::string cmd = "tmux -L " + socket + " -f /dev/null";
    for (const auto &a : args)
        cmd += " " + sh_quote(a);
    return run_capture(cmd + " 2>&1");
}

void tmux_session::start(const std::string &command, const std::vector<std::string> &env)
{
    std::string line = "env";
    for (const auto &e : env)
        line += " " + sh_quote(e);
    line += " " + command;
    // The options are in force before the pane exists, however slowly the
    // server gets to them: no status row (the pane has every row from its
    // start), and the pane stays after its program ends so that its status
    // can be read.
    tmux({"start-server", ";", "set-option", "-g", "status", "off", ";", "set-option", "-g", "remain-on-exit", "on",
          ";", "new-session", "-d", "-x", std::to_string(width), "-y", std::to_string(height), "sh", "-c",
          "exec " + line});
}

void tmux_session::keys(const std::vector<std::string> &names)
{
    std::vector<std::string> args{"send-keys"};
    args.insert(args.end(), names.begin(), names.end());
    tmux(args);
}

std::string tmux_session::capture(bool with_attributes)
{
    if (with_attributes)
        return tmux({"capture-pane", "-p", "-e", "-N"});
    return tmux({"capture-pane", "-p", "-N"});
}

void tmux_session::type(const std::string &text, int repeat)
{
    tmux({"send-keys", "-N", std::to_string(repeat), "-l", text});
}

bool tmux_session::wait_for(const std::string &text, int timeout_ms, std::string *seen)
{
    return wait_until(
        [&] {
            std::string screen = capture();
            if (screen.find(text) == std::string::npos)
                return false;
            if (seen)
                *seen = screen;
            return true;
        },
        timeout_ms);
}

bool tmux_session::wait_in_rows(int top, int bottom, const std::string &text, int timeout_ms)
{
    return wait_until([&] { return screen_rows(capture(), top, bottom).find(text) != std::string::npos; },
                      timeout_ms);
}

bool tmux_session::wait_in_row(int row, const std::string &text, int timeout_ms)
{
    return wait_until([&] { return screen_row(capture(), row).find(text) != std::string::npos; }, timeout_ms);
}

bool tmux_session::wait_gone_from_row(int row, const std::string &text, int timeout_ms)
{
    return wait_until([&] { return screen_row(capture(), row).find(text) == std::string::npos; }, timeout_ms);
}

bool tmux_session::answer(const std::string &prompt, const std::string &text)
{
    if (!wait_in_row(height, prompt))
        return false;
    type(text);
    keys({"Enter"});
    return true;
}

bool tmux_session::pane_dead()
{
    return tmux({"display-message", "-p", "#{pane_dead}"}).rfind("1", 0) == 0;
}

int tmux_session::pane_status()
{
    return std::atoi(tmux({"display-message", "-p", "#{pane_dead_status}"}).c_str());
}

int tmux_session::wait_exit(int timeout_ms)
{
    return wait_until([&] { return pane_dead(); }, timeout_ms) ? pane_status() : -1;
}

int tmux_session::pane_pid()
{
    return std::atoi(tmux({"display-message", "-p", "#{pane_pid}"}).c_str());
}

int tmux_session::child_pid()
{
    int pid = pane_pid();
    std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    int child = 0;
    children >> child;
    return child;
}

void tmux_session::record_bells(const std::string &file)
{
    tmux({"set-hook", "-g", "alert-bell", "run-shell " + sh_quote("echo bell >> " + sh_quote(file))});
}

std::string screen_row(const std::string &screen, int row, bool keep_trailing)
{
    size_t pos = 0;
    for (int r = 1; r < row; ++r) {
        pos = screen.find('\n', pos);
        if (pos == std::string::npos)
            return "";
        ++pos;
    }
    size_t end = screen.find('\n', pos);
    std::string s = screen.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    if (!keep_trailing) {
        size_t last = s.find_last_not_of(' ');
        s.erase(last == std::string::npos ? 0 : last + 1);
    }
    return s;
}

std::string screen_rows(const std::string &screen, int top, int bottom)
{
    std::string s;
    for (int r = top; r <= bottom; ++r)
        s += screen_row(screen, r) + "\n";
    return s;
}
