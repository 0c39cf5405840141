// KISS throughput benchmark: the same upload between two Velmorix stations
// twice, once with both directly on the simulated channel and once with
// both on `modem = kiss` through one `velmorix-channel NAME --kiss-server`
// (each client a station of its own on the channel). Every station is a
// real Velmorix process in a terminal of its own (tmux) with the default
// settings. Prints the payload rate of each way side by side, their ratio
// (goal: the KISS way within 5 % of the direct one) and, from a listener
// on the channel, the key-ups and frames each way took.
//
//     kiss_throughput [bytes] [field=value ...]
//
// Fields (velmorix-cfg names) go to both stations' settings in both runs.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "bench_tmux.h"

namespace {

using bench::clock_type;
using bench::own_dir;
using bench::run_capture;
using bench::sh_quote;
using bench::terminal;

// A program in the background whose standard output is read line by line,
// each line with the time it came; ended with SIGTERM.
struct line_reader {
    pid_t pid = -1;
    FILE *out = nullptr;
    std::thread reader;
    std::mutex lock;
    std::vector<std::pair<double, std::string>> lines;
    clock_type::time_point origin = clock_type::now();

    explicit line_reader(const std::vector<std::string> &args)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            close(fds[1]);
            int null_fd = open("/dev/null", O_WRONLY);
            dup2(null_fd, 2);
            std::vector<char *> argv;
            for (const std::string &a : args)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(fds[1]);
        out = fdopen(fds[0], "r");
        reader = std::thread([this] {
            char buf[2048];
            while (out && std::fgets(buf, sizeof buf, out)) {
                double t = std::chrono::duration<double>(clock_type::now() - origin).count();
                std::lock_guard<std::mutex> g(lock);
                lines.emplace_back(t, buf);
            }
        });
    }
    ~line_reader()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (reader.joinable())
            reader.join();
        if (out)
            std::fclose(out);
    }
    // The first line, waiting for it (bounded).
    std::string first_line(double seconds)
    {
        auto end = clock_type::now() + std::chrono::duration<double>(seconds);
        while (clock_type::now() < end) {
            {
                std::lock_guard<std::mutex> g(lock);
                if (!lines.empty())
                    return lines.front().second;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return "";
    }
    std::vector<std::pair<double, std::string>> snapshot()
    {
        std::lock_guard<std::mutex> g(lock);
        return lines;
    }
};

// Text of words and line ends, ending in a marker line.
std::string bench_text(size_t size, const std::string &marker)
{
    static const char *words[] = {"packet", "radio", "link", "frame", "window", "station", "beacon",
                                  "relay", "digipeater", "carrier", "squelch", "antenna", "73", "QSL"};
    std::string text;
    unsigned seed = 7;
    std::string line;
    while (text.size() + line.size() + marker.size() + 1 < size) {
        seed = seed * 1103515245u + 12345u;
        line += words[(seed >> 16) % 14];
        if (line.size() > 40 + (seed >> 8) % 30) {
            text += line + "\n";
            line.clear();
        } else {
            line += ' ';
        }
    }
    text += line;
    text.resize(size - marker.size() - 1, 'x');
    return text + marker + "\n";
}

struct outcome {
    bool ok = false;
    double seconds = 0;
    bool intact = false;
    int a_keyups = 0, b_keyups = 0, i_frames = 0, polls = 0;
    std::string timeline;  // per key-up: its end, the station, its frames
};

std::string file_text(const std::string &path)
{
    std::string s;
    if (FILE *f = std::fopen(path.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            s.append(buf, n);
        std::fclose(f);
    }
    return s;
}

// One upload from N0AAA to N0BBB; `via_kiss`: both stations on a KISS
// server of the run's own.
outcome run_once(bool via_kiss, const std::string &root, const std::string &text, const std::string &marker,
                 const std::string &fields)
{
    outcome r;
    std::string dir = own_dir();
    std::string velmorix = dir + "/velmorix", cfg_tool = dir + "/velmorix-cfg", channel_tool = dir + "/velmorix-channel";
    std::string tag = std::string(via_kiss ? "k" : "d") + std::to_string(getpid());
    std::string channel = "vmkissbench-" + tag;
    std::filesystem::remove_all(root);
    for (const char *s : {"a", "b"}) {
        std::filesystem::create_directories(root + "/" + s);
        std::string call = std::string("mycall=N0") + (s[0] == 'a' ? "AAA" : "BBB");
        std::string err = run_capture(sh_quote(cfg_tool) + " set " + sh_quote(root + "/" + s + "/VELMORIX.CFG") + " " +
                                      call + " sound_on=NO" + fields + " 2>&1");
        if (!err.empty()) {
            std::fprintf(stderr, "kiss_throughput: %s", err.c_str());
            return r;
        }
    }
    {
        FILE *f = std::fopen((root + "/a/upload.txt").c_str(), "w");
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    std::unique_ptr<line_reader> server;
    std::string ini = "channel = " + channel + "\n";
    if (via_kiss) {
        server = std::make_unique<line_reader>(std::vector<std::string>{channel_tool, channel, "--kiss-server", "0"});
        std::string line = server->first_line(10);
        size_t colon = line.rfind(':');
        if (colon == std::string::npos) {
            std::fprintf(stderr, "kiss_throughput: the KISS server did not start\n");
            return r;
        }
        ini = "modem = kiss\nkiss = tcp:127.0.0.1:" + std::to_string(std::atoi(line.c_str() + colon + 1)) + "\n";
    }
    for (const char *s : {"a", "b"}) {
        FILE *f = std::fopen((root + "/" + s + "/VELMORIX.INI").c_str(), "w");
        std::fputs(ini.c_str(), f);
        std::fclose(f);
    }

    terminal a("vmkissbench-a-" + tag), b("vmkissbench-b-" + tag);
    b.start("sh -c " + sh_quote("cd " + sh_quote(root + "/b") + " && exec " + sh_quote(velmorix) + " /A"));
    a.start("sh -c " + sh_quote("cd " + sh_quote(root + "/a") + " && exec " + sh_quote(velmorix) + " /A"));
    if (!a.wait_for("N0AAA-1", 10) || !b.wait_for("N0BBB-1", 10)) {
        std::fprintf(stderr, "kiss_throughput: the stations did not start\n");
        return r;
    }
    a.keys("M-c");
    a.wait_for("Connect to: ", 5);
    a.type("N0BBB");
    a.keys("Enter");
    if (!a.wait_for("***** CONNECTED to N0BBB", 30) || !a.wait_for("Welcome.", 10)) {
        std::fprintf(stderr, "kiss_throughput: no connection\n");
        return r;
    }
    b.keys("M-l");
    b.wait_for("log file: ", 5);
    b.type("rx.log");
    b.keys("Enter");
    b.wait_for("LOG", 5);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    a.keys("M-u");
    a.wait_for("upload (transmit) file: ", 5);
    a.type("upload.txt");
    line_reader ear({channel_tool, channel, "--frames"});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    auto t0 = clock_type::now();
    double ear_t0 = std::chrono::duration<double>(t0 - ear.origin).count();
    a.keys("Enter");
    bool done = b.wait_for(marker, 900);
    r.seconds = std::chrono::duration<double>(clock_type::now() - t0).count();
    if (!done) {
        std::fprintf(stderr, "kiss_throughput: the text did not arrive within 900 s\n");
        return r;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    b.keys("M-l");
    b.wait_for("Closing session 0 log file", 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    r.intact = file_text(root + "/b/rx.log") == text;

    // Key-ups: the listener prints a key-up's frames together when its
    // carrier drops, which for the last one may be after B showed the
    // marker from its first frames.
    double last_t = -1;
    char last_from = 0;
    for (const auto &[t, line] : ear.snapshot()) {
        if (t < ear_t0)
            continue;
        bool from_a = line.find(" N0AAA>N0BBB:") != std::string::npos;
        char from = from_a ? 'A' : 'B';
        if (t - last_t > 0.05 || from != last_from) {
            ++(from_a ? r.a_keyups : r.b_keyups);
            char head[64];
            std::snprintf(head, sizeof head, "\n  %7.2f s  %c:", t - ear_t0, from);
            r.timeline += head;
        }
        size_t lt = line.find(":<");
        size_t gt = line.find('>', lt == std::string::npos ? 0 : lt);
        if (lt != std::string::npos && gt != std::string::npos) {
            std::string what = line.substr(lt + 2, gt - lt - 2);
            if (what.rfind("I C ", 0) == 0 && what.find("NS=") != std::string::npos)
                what = "I" + what.substr(what.find("NS=") + 3, 1);
            r.timeline += " " + what;
        }
        last_t = t;
        last_from = from;
        if (line.find(":<I ") != std::string::npos)
            ++r.i_frames;
        if (line.find(":<RR C P") != std::string::npos)
            ++r.polls;
    }
    r.ok = true;
    return r;
}

} // namespace

int main(int argc, char **argv)
{
    size_t size = argc > 1 ? size_t(std::atol(argv[1])) : 20000;
    std::string fields;
    for (int i = 2; i < argc; ++i)
        fields.append(" ").append(sh_quote(argv[i]));
    const std::string marker = "END OF THE BENCHMARK TEXT";
    std::string text = bench_text(size, marker);
    std::string root = std::filesystem::temp_directory_path().string() + "/vmkissbench-" + std::to_string(getpid());

    outcome direct = run_once(false, root, text, marker, fields);
    outcome kiss = direct.ok ? run_once(true, root, text, marker, fields) : outcome();
    std::filesystem::remove_all(root);
    if (!direct.ok || !kiss.ok)
        return 1;

    auto rate = [&](const outcome &o) { return double(size) / o.seconds; };
    std::printf("kiss_throughput: %zu bytes uploaded from N0AAA to N0BBB%s\n", size,
                fields.empty() ? " (default settings)" : (" with" + fields).c_str());
    std::printf("%-34s %12s %12s\n", "", "direct", "via KISS");
    std::printf("%-34s %12.1f %12.1f\n", "seconds", direct.seconds, kiss.seconds);
    std::printf("%-34s %12.1f %12.1f\n", "payload bytes/s", rate(direct), rate(kiss));
    std::printf("%-34s %12d %12d\n", "key-ups of A (sender)", direct.a_keyups, kiss.a_keyups);
    std::printf("%-34s %12d %12d\n", "key-ups of B (receiver)", direct.b_keyups, kiss.b_keyups);
    std::printf("%-34s %12d %12d\n", "I frames on the air", direct.i_frames, kiss.i_frames);
    std::printf("%-34s %12d %12d\n", "polls after a T1 expiry", direct.polls, kiss.polls);
    std::printf("%-34s %12s %12s\n", "text in the receiver's log", direct.intact ? "intact" : "DAMAGED",
                kiss.intact ? "intact" : "DAMAGED");
    double ratio = rate(kiss) / rate(direct);
    std::printf("ratio: via KISS %.1f %% of direct (goal: within 5 %%, i.e. at least 95 %%)\n", 100.0 * ratio);
    std::printf("timeline direct (end of each key-up, seconds after Enter; In = I frame N(S)=n):%s\n",
                direct.timeline.c_str());
    std::printf("timeline via KISS:%s\n", kiss.timeline.c_str());
    return 0;
}
