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
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench_tmux.h"

namespace {

using bench::clock_type;
using bench::line_reader;
using bench::own_dir;

struct outcome {
    bool ok = false;
    double seconds = 0;
    bool intact = false;
    int a_keyups = 0, b_keyups = 0, i_frames = 0, polls = 0;
    std::string timeline;  // per key-up: its end, the station, its frames
};

// One upload from N0AAA to N0BBB; `via_kiss`: both stations on a KISS
// server of the run's own.
outcome run_once(bool via_kiss, const std::string &root, const std::string &text, const std::string &marker,
                 const std::string &fields)
{
    outcome r;
    std::string channel_tool = own_dir() + "/velmorix-channel";
    std::string tag = std::string(via_kiss ? "k" : "d") + std::to_string(getpid());
    std::string channel = "vmkissbench-" + tag;
    std::filesystem::remove_all(root);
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
    std::string err = bench::make_stations(root, ini, fields, text);
    if (!err.empty()) {
        std::fprintf(stderr, "kiss_throughput: %s", err.c_str());
        return r;
    }

    tmux_session a, b;
    if (!bench::ready_to_upload(a, b, root, "kiss_throughput"))
        return r;
    line_reader ear({channel_tool, channel, "--frames"});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    auto t0 = clock_type::now();
    ear.restart_clock();
    a.keys({"Enter"});
    bool done = b.wait_for(marker, 900000);
    r.seconds = bench::seconds_since(t0);
    if (!done) {
        std::fprintf(stderr, "kiss_throughput: the text did not arrive within 900 s\n");
        return r;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    r.intact = bench::received_text(b, root) == text;

    // Key-ups: the listener prints a key-up's frames together when its
    // carrier drops, which for the last one may be after B showed the
    // marker from its first frames.
    double last_t = -1;
    char last_from = 0;
    for (const auto &[t, line] : ear.snapshot()) {
        if (t < 0)
            continue;
        bool from_a = line.find(" N0AAA>N0BBB:") != std::string::npos;
        char from = from_a ? 'A' : 'B';
        if (t - last_t > 0.05 || from != last_from) {
            ++(from_a ? r.a_keyups : r.b_keyups);
            char head[64];
            std::snprintf(head, sizeof head, "\n  %7.2f s  %c:", t, from);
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
    std::string text = bench::bench_text(size, marker);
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
