// tmux fixtures for end-to-end tests.
#include "e2e/e2e_support.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

std::atomic<int> counter{0};

std::string run_capture(const std::string &cmd)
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

} // namespace

std::string sh_quote(const std::string &s)
{
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

tmux_session::tmux_session(int cols, int rows) : width(cols), height(rows)
{
    socket = "vmtest-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

tmux_session::~tmux_session()
{
    run_capture("tmux -L " + socket + " kill-server 2>/dev/null");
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
    // The program starts after the options are in force: no status row, and
    // the pane stays after its program ends so that its status can be read.
    tmux({"new-session", "-d", "-x", std::to_string(width), "-y", std::to_string(height), "sh", "-c",
          "sleep 0.3; exec " + line, ";", "set-option", "-g", "status", "off", ";", "set-option", "-g",
          "remain-on-exit", "on"});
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

bool tmux_session::wait_for(const std::string &text, int timeout_ms)
{
    for (int waited = 0; waited < timeout_ms; waited += 50) {
        if (capture().find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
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
    for (int waited = 0; waited < timeout_ms; waited += 50) {
        if (pane_dead())
            return pane_status();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
}

int tmux_session::pane_pid()
{
    return std::atoi(tmux({"display-message", "-p", "#{pane_pid}"}).c_str());
}
