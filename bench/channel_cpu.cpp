// Channel CPU benchmark: the processor share, side by side in one run, of
//   - a Velmorix station receiving a continuous stream of 256-byte frames,
//   - the station transmitting them (velmorix-channel --send, the program's
//     own transmitter on the same channel code),
//   - an idle Velmorix station on a quiet channel of its own, and
//   - a `velmorix-channel --frames` listener on the busy channel,
// measured from /proc/PID/stat over a window in the middle of one key-up.
// Goal: each under 3 % of one core.
//
//     channel_cpu [seconds]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench_tmux.h"

namespace {

using bench::child_process;
using bench::keyed_count;
using bench::own_dir;

// A program in the background, its standard streams on /dev/null; a
// station gets its directory as VELMORIX_HOME.
struct child : child_process {
    child(const std::vector<std::string> &args, const std::string &home)
        : child_process(args, "/dev/null", "/dev/null", "/dev/null", home)
    {
    }
};

std::string station_dir(const std::string &root, const std::string &name, const std::string &channel)
{
    std::string dir = root + "/" + name;
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/VELMORIX.INI") << "channel = " << channel << "\ndisplay = none\n";
    return dir;
}

} // namespace

int main(int argc, char **argv)
{
    double seconds = argc > 1 ? std::atof(argv[1]) : 8.0;
    std::string bin = own_dir();
    std::string velmorix = bin + "/velmorix", tool = bin + "/velmorix-channel";
    std::string busy = "cpu-" + std::to_string(getpid()), quiet = busy + "-quiet";
    char tmpl[] = "/tmp/channel_cpu.XXXXXX";
    if (!mkdtemp(tmpl)) {
        std::perror("mkdtemp");
        return 1;
    }
    std::string root = tmpl;

    // Frames of 256 bytes: 16 bytes of address, control and PID, 240 of text.
    std::vector<std::string> send = {tool, busy, "--flags", "50"};
    int frames = int(seconds / 1.7) + 4;
    for (int i = 0; i < frames; ++i) {
        std::string text;
        for (int j = 0; text.size() < 240; ++j)
            text += char('!' + (i * 7 + j * 13) % 90);
        send.push_back("--send");
        send.push_back("N0AAA>N0BBB:<UI C PID=F0>" + text);
    }

    {
        child receiver({velmorix, "/A"}, station_dir(root, "rx", busy));
        child idle({velmorix, "/A"}, station_dir(root, "idle", quiet));
        child frames_listener({tool, busy, "--frames"}, "");
        std::this_thread::sleep_for(std::chrono::seconds(2));
        child sender(send, "");
        for (int i = 0; i < 500 && keyed_count(busy) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));

        const child *who[] = {&receiver, &sender, &idle, &frames_listener};
        const char *what[] = {"receiving station", "transmitting station", "idle station",
                              "--frames listener"};
        long long before[4], after[4];
        for (int i = 0; i < 4; ++i)
            before[i] = who[i]->cpu_ticks();
        auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        bool still_busy = keyed_count(busy) > 0;
        for (int i = 0; i < 4; ++i)
            after[i] = who[i]->cpu_ticks();

        double hz = double(sysconf(_SC_CLK_TCK));
        std::printf("CPU share of one core over %.1f s of a continuous key-up of 256-byte frames:\n", wall);
        for (int i = 0; i < 4; ++i) {
            double share = before[i] < 0 || after[i] < 0 ? -1 : double(after[i] - before[i]) / hz / wall * 100;
            std::printf("  %-22s %6.2f %%\n", what[i], share);
        }
        std::printf("goal: each under 3 %%%s\n", still_busy ? "" : " (the key-up ended early: figures cover less)");
    }
    std::filesystem::remove_all(root);
    return 0;
}
