// Fixtures for end-to-end tests.
#include "e2e/e2e_support.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <gtest/gtest.h>

#include "platform/sim_channel.h"

namespace {

std::atomic<int> counter{0};

// direwolf takes ports up to 49151 only, and the system's own picks for
// port 0 lie above 32767: so a port below that range, free when tried.
int free_port(int type)
{
    static unsigned next = unsigned(getpid()) * 7919u;
    for (int tries = 0; tries < 2000; ++tries) {
        next = next * 1103515245u + 12345u;
        int port = 20000 + int((next >> 8) % 12000);
        int fd = ::socket(AF_INET, type, 0);
        if (fd < 0)
            throw std::runtime_error("socket");
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        bool ok = ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        ::close(fd);
        if (ok)
            return port;
    }
    throw std::runtime_error("no free port");
}

} // namespace

std::vector<std::vector<captured_cell>> parse_sgr_screen(const std::string &row)
{
    std::vector<std::vector<captured_cell>> rows(1);
    captured_cell state;
    for (size_t i = 0; i < row.size();) {
        if (row[i] == '\n') {
            rows.emplace_back();
            ++i;
            continue;
        }
        if (row[i] == '\x1b' && i + 1 < row.size() && row[i + 1] == '[') {
            size_t end = row.find_first_of("ABCDEFGHJKSTfmhlsu", i + 2);
            if (end == std::string::npos)
                break;
            if (row[end] == 'm') {
                std::vector<int> params;
                std::string body = row.substr(i + 2, end - i - 2);
                size_t p = 0;
                do {
                    size_t semi = body.find(';', p);
                    std::string part = body.substr(p, semi == std::string::npos ? std::string::npos : semi - p);
                    params.push_back(part.empty() ? 0 : std::atoi(part.c_str()));
                    p = semi == std::string::npos ? std::string::npos : semi + 1;
                } while (p != std::string::npos);
                for (size_t k = 0; k < params.size(); ++k) {
                    int v = params[k];
                    if (v == 0) {
                        state = captured_cell();
                    } else if (v == 1) {
                        state.bold = true;
                    } else if (v == 4) {
                        state.underline = true;
                    } else if (v == 5) {
                        state.blink = true;
                    } else if (v == 7) {
                        state.reverse = true;
                    } else if (v == 22) {
                        state.bold = false;
                    } else if (v == 24) {
                        state.underline = false;
                    } else if (v == 25) {
                        state.blink = false;
                    } else if (v == 27) {
                        state.reverse = false;
                    } else if ((v >= 30 && v <= 37) || v == 39 || (v >= 90 && v <= 97)) {
                        state.fg = v;
                    } else if ((v >= 40 && v <= 47) || v == 49 || (v >= 100 && v <= 107)) {
                        state.bg = v;
                    } else if ((v == 38 || v == 48) && k + 2 < params.size() && params[k + 1] == 5) {
                        int n = params[k + 2];
                        int sgr = n < 8 ? 30 + n : n < 16 ? 90 + n - 8 : 1000 + n;
                        if (v == 38)
                            state.fg = sgr;
                        else
                            state.bg = sgr < 1000 ? sgr + 10 : sgr;
                        k += 2;
                    }
                }
            }
            i = end + 1;
            continue;
        }
        size_t len = 1;
        unsigned char c = static_cast<unsigned char>(row[i]);
        if (c >= 0xF0)
            len = 4;
        else if (c >= 0xE0)
            len = 3;
        else if (c >= 0xC0)
            len = 2;
        captured_cell cell = state;
        cell.text = row.substr(i, len);
        rows.back().push_back(cell);
        i += len;
    }
    return rows;
}

test_station::test_station(const std::string &d, const std::string &ch,
                           const std::vector<std::string> &cfg_fields)
    : dir(d), channel(ch)
{
    FILE *ini = std::fopen((dir + "/VELMORIX.INI").c_str(), "w");
    if (!ini)
        throw std::runtime_error("cannot write " + dir + "/VELMORIX.INI");
    std::fprintf(ini, "channel = %s\n", channel.c_str());
    std::fclose(ini);
    std::string cmd = sh_quote(VELMORIX_CFG_BINARY) + " set " + sh_quote(dir + "/VELMORIX.CFG");
    for (const auto &f : cfg_fields)
        cmd += " " + sh_quote(f);
    if (run_capture(cmd + " 2>&1").size())
        throw std::runtime_error("velmorix-cfg refused: " + cmd);
}

std::string test_station::command() const
{
    return "sh -c " + sh_quote("cd " + sh_quote(dir) + " && exec " + sh_quote(VELMORIX_BINARY) + " /A");
}

std::string test_station::stoppable_command(const std::string &setup) const
{
    std::string line = "cd " + sh_quote(dir) + " && ";
    if (!setup.empty())
        line += setup + "; ";
    return "sh -c " + sh_quote(line + sh_quote(VELMORIX_BINARY) + " /A; exit $?");
}

std::string unique_channel()
{
    return "vmtest-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

int channel_tool(const std::vector<std::string> &args, int timeout_ms)
{
    std::string cmd = "timeout " + std::to_string((timeout_ms + 999) / 1000) + " " + sh_quote(VELMORIX_CHANNEL_BINARY);
    for (const auto &a : args)
        cmd += " " + sh_quote(a);
    int st = std::system((cmd + " >/dev/null 2>&1").c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

bool wait_in_session0(tmux_session &t, const std::string &text, int timeout_ms)
{
    return t.wait_in_rows(1, 11, text, timeout_ms);
}

std::string word_lines(std::string text, size_t size, unsigned seed, const std::vector<std::string> &words)
{
    while (text.size() < size) {
        std::string line;
        size_t width = 20 + (seed % 90);
        while (line.size() < width) {
            seed = seed * 1103515245u + 12345u;
            line += words[(seed >> 16) % words.size()];
            line += ' ';
        }
        line.back() = '\n';
        text += line;
    }
    return text;
}

std::vector<std::string> atest_frames(const std::string &out)
{
    std::vector<std::string> frames;
    std::string current;
    std::istringstream text(out);
    for (std::string line; std::getline(text, line);) {
        if (line.size() > 7 && line.compare(0, 2, "  ") == 0 && line[5] == ':' && line[2] >= '0' && line[2] <= '9') {
            if (line.compare(2, 3, "000") == 0 && !current.empty()) {
                frames.push_back(current);
                current.clear();
            }
            std::istringstream in(line.substr(7, 48));
            std::string b;
            while (in >> b)
                for (char &c : b)
                    current += char(std::toupper(static_cast<unsigned char>(c)));
        }
    }
    if (!current.empty())
        frames.push_back(current);
    return frames;
}

logged_process::logged_process(const scratch_dir &dir, const std::string &tag, const std::string &bin,
                               const std::vector<std::string> &args)
    : out_path(dir.file(tag + ".out")), err_path(dir.file(tag + ".err"))
{
    pid = fork();
    if (pid == 0) {
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<std::string> copy = args;
        std::vector<char *> argv;
        std::string b = bin;
        argv.push_back(b.data());
        for (std::string &a : copy)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(b.c_str(), argv.data());
        _exit(127);
    }
}

int logged_process::stop()
{
    if (pid > 0)
        kill(pid, SIGTERM);
    return wait_exit();
}

bool logged_process::running()
{
    if (pid <= 0)
        return false;
    int st = 0;
    if (waitpid(pid, &st, WNOHANG) != pid)
        return true;
    pid = -1;
    status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return false;
}

int logged_process::wait_exit(int ms)
{
    if (wait_until([this] { return !running(); }, ms, 10))
        return status;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    pid = -1;
    return -1;
}

bool logged_process::wait_out(const std::string &text, int timeout_ms)
{
    return wait_until([&] { return out().find(text) != std::string::npos; }, timeout_ms);
}

bool logged_process::wait_out_lines(size_t n, int timeout_ms)
{
    return wait_until(
        [&] {
            std::string o = out();
            return size_t(std::count(o.begin(), o.end(), '\n')) >= n;
        },
        timeout_ms);
}

void wait_for_stations(const std::string &channel, size_t n)
{
    bool joined = wait_until(
        [&] {
            run_result r = run_program({VELMORIX_CHANNEL_BINARY, channel}, ".");
            return size_t(std::count(r.out.begin(), r.out.end(), '\n')) >= n && r.out.find("slot") != std::string::npos;
        },
        ANSWER_WAIT_MS, 10);
    if (!joined)
        FAIL() << "stations did not join " << channel;
}

bool channel_keyed(const std::string &channel)
{
    std::vector<sim_station_info> stations;
    std::string error;
    if (!sim_channel_list(channel, stations, error))
        return false;
    for (const sim_station_info &s : stations)
        if (s.keyed && !s.noise)
            return true;
    return false;
}

int connect_loopback(int port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int free_tcp_port() { return free_port(SOCK_STREAM); }
int free_udp_port() { return free_port(SOCK_DGRAM); }

std::string hex(const std::vector<uint8_t> &bytes)
{
    std::string s;
    char buf[4];
    for (uint8_t x : bytes) {
        std::snprintf(buf, sizeof buf, "%02X", x);
        s += buf;
    }
    return s;
}
