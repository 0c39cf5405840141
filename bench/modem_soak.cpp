// Sound-card modem soak: a busy bridged channel both ways for a long time.
// Two simulated channels, A and B, each with a velmorix-modem; the modems'
// audio runs over UDP on this machine from one to the other (A's sink is
// B's source and the other way round), so the two channels are one radio
// link. On each channel a velmorix-channel listener prints every frame it
// hears. The traffic goes both ways in turn: a sender on A sends a burst of
// 1 to 6 UI frames (10 to 200 random printable bytes each, numbered), and
// once both channels are clear again a sender on B does the same, and so on
// until the time is up. A burst starts only when the link is clear, so no
// two stations are ever keyed on it at once: every frame missing on the far
// side was lost by the modems.
//
//     modem_soak [seconds]      (600)
//
// Prints how long the link was busy, and per direction the frames sent,
// received whole on the far side (the same text), lost, received damaged or twice, and the listener's bad
// FCS lines; the frames the near listener heard (a check of the senders);
// the processor share of each modem over the run; and what each modem
// said at the end.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench_tmux.h"
#include "platform/sim_channel.h"

namespace {

using bench::child_process;
using bench::clock_type;
using bench::exit_status;
using bench::keyed_count;
using bench::own_dir;
using bench::seconds_since;
using bench::spawn;

// Runs a program to its end (bounded); its exit status, -1 on time-out.
int run(const std::vector<std::string> &args, double timeout_s)
{
    pid_t pid = spawn(args, "/dev/null", "/dev/null", "");
    if (pid < 0)
        return -1;
    clock_type::time_point t0 = clock_type::now();
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (seconds_since(t0) > timeout_s) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return exit_status(status);
}

// A UDP port that was free a moment ago.
unsigned free_udp_port()
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in a {};
    a.sin_family = AF_INET;
    socklen_t len = sizeof a;
    unsigned port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    if (fd >= 0)
        close(fd);
    return port;
}

size_t station_count(const std::string &channel)
{
    std::vector<sim_station_info> stations;
    std::string error;
    sim_channel_list(channel, stations, error);
    return stations.size();
}

// One side of the link.
struct side {
    const char *name;  // "A", "B"
    const char *src, *dst;
    std::string channel;
};

// What one direction's far listener heard of the frames sent.
struct tally {
    unsigned sent = 0, received = 0, damaged = 0, twice = 0, bad_fcs = 0, near = 0;
};

// Frame texts by number, as the listener prints them after "ok ".
using sent_map = std::map<unsigned, std::string>;

// Counts a listener's lines against the frames a side sent: those of
// `from` (by their tag) that came whole, damaged or more than once.
void count_heard(const std::string &frames_file, const side &from, const sent_map &sent, bool far, tally &t)
{
    std::istringstream in(file_contents(frames_file));
    std::string prefix = std::string(from.src) + ">" + from.dst + ":<UI C PID=F0>" + from.name;
    std::set<unsigned> seen;
    for (std::string line; std::getline(in, line);) {
        size_t sp = line.find(' ');
        if (sp == std::string::npos)
            continue;
        std::string rest = line.substr(sp + 1);
        if (rest.rfind("BAD ", 0) == 0) {
            if (far)
                ++t.bad_fcs;
            continue;
        }
        if (rest.rfind("ok ", 0) != 0)
            continue;
        std::string text = rest.substr(3);
        if (text.rfind(prefix, 0) != 0)
            continue;
        unsigned n = unsigned(std::strtoul(text.c_str() + prefix.size(), nullptr, 10));
        auto it = sent.find(n);
        if (it == sent.end() || it->second != text) {
            if (far)
                ++t.damaged;
            continue;
        }
        if (!seen.insert(n).second) {
            if (far)
                ++t.twice;
            continue;
        }
        if (far)
            ++t.received;
        else
            ++t.near;
    }
}

} // namespace

int main(int argc, char **argv)
{
    double seconds = argc > 1 ? std::atof(argv[1]) : 600.0;
    if (!(seconds > 0)) {
        std::fprintf(stderr, "usage: modem_soak [seconds]\n");
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    std::string bin = own_dir();
    std::string modem_bin = bin + "/velmorix-modem", tool = bin + "/velmorix-channel";
    char tmpl[] = "/tmp/modem_soak.XXXXXX";
    if (!mkdtemp(tmpl)) {
        std::perror("mkdtemp");
        return 1;
    }
    std::string root = tmpl;
    std::string base = "msoak-" + std::to_string(getpid());
    side sides[2] = {{"A", "N0AAA", "N0BBB", base + "-a"}, {"B", "N0BBB", "N0AAA", base + "-b"}};
    unsigned port[2] = {free_udp_port(), free_udp_port()};
    if (!port[0] || !port[1] || port[0] == port[1]) {
        std::fprintf(stderr, "modem_soak: no free UDP ports\n");
        return 1;
    }
    std::printf("modem soak: %.0f s, channels %s and %s bridged by two velmorix-modem over UDP ports %u and %u\n",
                seconds, sides[0].channel.c_str(), sides[1].channel.c_str(), port[0], port[1]);
    std::fflush(stdout);

    // Modem i listens on port[i] and sends to the other's port.
    std::vector<std::unique_ptr<child_process>> modems, listeners;
    for (int i = 0; i < 2; ++i) {
        std::string tag = root + "/" + sides[i].name;
        listeners.push_back(std::make_unique<child_process>(
            std::vector<std::string>{tool, sides[i].channel, "--frames"}, "/dev/null", tag + ".frames",
            tag + ".listener.err"));
        modems.push_back(std::make_unique<child_process>(
            std::vector<std::string>{modem_bin, sides[i].channel, "--in", "udp:" + std::to_string(port[i]), "--out",
                                     "udp:127.0.0.1:" + std::to_string(port[1 - i])},
            "/dev/null", tag + ".modem.out", tag + ".modem.err"));
    }
    for (int i = 0; i < 500 && (station_count(sides[0].channel) < 2 || station_count(sides[1].channel) < 2); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (station_count(sides[0].channel) < 2 || station_count(sides[1].channel) < 2) {
        std::fprintf(stderr, "modem_soak: the stations did not join; modem A said: %s\n",
                     file_contents(root + "/A.modem.err").c_str());
        return 1;
    }
    long long cpu0[2] = {modems[0]->cpu_ticks(), modems[1]->cpu_ticks()};
    clock_type::time_point t0 = clock_type::now();

    std::mt19937 rng(20261225);
    std::uniform_int_distribution<int> burst_len(1, 6), info_len(10, 200), printable(0x20, 0x7E), gap_ms(0, 200);
    sent_map sent[2];
    tally t[2];
    unsigned next_number = 0, send_failures = 0, busy_timeouts = 0;
    // Bits on the air, bit stuffing left out: opening flags, then each frame
    // with its FCS and a closing flag.
    double air_bits = 0;
    double next_report = 60;
    for (int turn = 0; seconds_since(t0) < seconds; turn ^= 1) {
        const side &s = sides[turn];
        std::vector<std::string> args = {tool, s.channel, "--flags", "30"};
        std::vector<std::pair<unsigned, std::string>> burst;
        for (int k = burst_len(rng); k > 0; --k) {
            char head[80];
            unsigned n = next_number++;
            std::snprintf(head, sizeof head, "%s>%s:<UI C PID=F0>%s%06u ", s.src, s.dst, s.name, n);
            std::string text = head;
            // Printable, without '\\' (which the frame text escapes).
            for (int len = info_len(rng); len > 0; --len) {
                char c = char(printable(rng));
                text += c == '\\' ? '/' : c;
            }
            burst.emplace_back(n, text);
            args.push_back("--send");
            args.push_back(text);
        }
        if (run(args, 120) != 0) {
            ++send_failures;
        } else {
            air_bits += 30 * 8;
            for (auto &b : burst) {
                sent[turn][b.first] = b.second;
                size_t info = b.second.size() - b.second.find('>', b.second.find('<')) - 1;
                air_bits += double(16 + info + 2 + 1) * 8;
            }
            t[turn].sent += unsigned(burst.size());
        }
        // The link is clear when neither channel has a station keyed.
        clock_type::time_point w0 = clock_type::now();
        int clear_for = 0;
        while (clear_for < 5 && seconds_since(w0) < 20) {
            clear_for = keyed_count(sides[0].channel) + keyed_count(sides[1].channel) == 0 ? clear_for + 1 : 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (clear_for < 5)
            ++busy_timeouts;
        std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms(rng)));
        if (seconds_since(t0) >= next_report) {
            std::printf("  %.0f s: %u frames sent A to B, %u B to A\n", seconds_since(t0), t[0].sent, t[1].sent);
            std::fflush(stdout);
            next_report += 60;
        }
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    double wall = seconds_since(t0);
    long long cpu1[2] = {modems[0]->cpu_ticks(), modems[1]->cpu_ticks()};
    int modem_status[2], listener_status[2];
    for (int i = 0; i < 2; ++i) {
        modem_status[i] = modems[i]->stop();
        listener_status[i] = listeners[i]->stop();
    }

    std::printf("ran %.0f s, the link busy at least %.0f s of it (%.0f %%); %u send runs failed; %u times the link "
                "was not clear within 20 s\n",
                wall, air_bits / 1200, air_bits / 1200 / wall * 100, send_failures, busy_timeouts);
    for (int i = 0; i < 2; ++i) {
        const side &from = sides[i], &to = sides[1 - i];
        count_heard(root + "/" + to.name + ".frames", from, sent[i], true, t[i]);
        count_heard(root + "/" + from.name + ".frames", from, sent[i], false, t[i]);
        unsigned lost = t[i].sent - t[i].received;
        std::printf("%s to %s: %u frames sent, %u received, %u lost (%.2f %%), %u damaged, %u twice, %u bad FCS lines "
                    "at %s; %u heard on %s itself\n",
                    from.name, to.name, t[i].sent, t[i].received, lost,
                    t[i].sent ? 100.0 * lost / t[i].sent : 0.0, t[i].damaged, t[i].twice, t[i].bad_fcs, to.name,
                    t[i].near, from.name);
    }
    long tick = sysconf(_SC_CLK_TCK);
    for (int i = 0; i < 2; ++i) {
        double cpu = double(cpu1[i] - cpu0[i]) / double(tick) / wall * 100.0;
        std::string said = file_contents(root + "/" + sides[i].name + ".modem.err");
        std::string last;
        std::istringstream in(said);
        for (std::string line; std::getline(in, line);)
            if (line.find("slot ") == std::string::npos)
                last += "\n    " + line;
        std::printf("modem %s: %.1f %% of one core; exit status %d (listener %d); it said:%s\n", sides[i].name, cpu,
                    modem_status[i], listener_status[i], last.c_str());
    }
    std::filesystem::remove_all(root);
    return 0;
}
