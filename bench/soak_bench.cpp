// Soak benchmark: a busy channel for a long time. Four Velmorix stations in
// two connected pairs (N0AAA with N0BBB through the digipeating station
// N0DIG, N0CCC with N0DDD directly) and a noise source share one simulated
// channel, every station in a terminal of its own (tmux). Each side of each
// link uploads text into its peer's mailbox (\\M, the upload, \\M) over and
// over until the time is up, then the last uploads finish. The replies
// (">> ...") that the peer's mailbox also takes in are left out of the
// comparison.
//
//     soak_bench [seconds] [noise] [upload_bytes]      (1800, 1e-4, 4000)
//
// Prints, per direction, the bytes sent and the bytes the peer's mailboxes
// hold, and whether they are the same text; the resident memory of every
// station at start and at the end; and every notice the stations showed
// (lines beginning with "**", and error texts), with how often.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "bench_tmux.h"

namespace {

using bench::child_process;
using bench::clock_type;
using bench::seconds_since;

// Resident memory of a process in kB, 0 when unknown.
long rss_kb(int pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

// A mailbox's text without the peer's replies (">> ..." lines) to this
// side's own commands. A reply may land in the middle of an upload line (the
// peer sends it between two blocks); the upload text has no ">> ".
std::string without_replies(std::string got)
{
    for (size_t at = got.find(">> "); at != std::string::npos; at = got.find(">> ", at)) {
        size_t end = got.find('\n', at);
        got.erase(at, end == std::string::npos ? std::string::npos : end - at + 1);
    }
    return got;
}

// True while process `pid` holds `path` open. The mailbox is open exactly
// while its file is: the screens cannot tell, because a station shows its
// own remote's replies to the peer too, and both directions of a link
// number their mailbox files alike.
bool holds_open(int pid, const std::string &path)
{
    std::error_code ec;
    std::string want = std::filesystem::weakly_canonical(path, ec).string();
    for (auto &e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code ec2;
        if (std::filesystem::read_symlink(e.path(), ec2).string() == want)
            return true;
    }
    return false;
}

// Text of lines for an upload, numbered so that a lost or doubled piece
// shows; `tag` names the direction and the round.
std::string upload_text(size_t size, const std::string &tag)
{
    std::string text;
    for (int n = 0; text.size() < size; ++n) {
        char line[96];
        std::snprintf(line, sizeof line, "%s line %05d the quick brown fox jumps over the lazy dog\n", tag.c_str(), n);
        text += line;
    }
    text.resize(size - 1);
    return text + "\n";
}

// The mailbox file of round n (0 first).
std::string mail_name(int n)
{
    char name[16];
    std::snprintf(name, sizeof name, "VM_MAIL.%03d", n % 1000);
    return name;
}

struct station {
    std::string call, dir;
    tmux_session term;
    int pid = 0;
    long rss_start = 0;
    station(const std::string &c, const std::string &d) : call(c), dir(d) {}
};

// One direction of a link: `from` uploads into `to`'s mailbox.
struct direction {
    station *from = nullptr, *to = nullptr;
    std::string sent;      // everything uploaded so far
    int round = 0;
    enum { IDLE, OPENING, UPLOADING, CLOSING, DOWN } phase = IDLE;
    std::string marker;
    clock_type::time_point since;
    std::string tail;  // the end of this round's text
    uintmax_t seen_size = 0;  // the mailbox file's size when last seen growing
};

} // namespace

int main(int argc, char **argv)
{
    double duration = argc > 1 ? std::atof(argv[1]) : 1800;
    std::string noise = argc > 2 ? argv[2] : "1e-4";
    size_t upload_bytes = argc > 3 ? size_t(std::atol(argv[3])) : 4000;
    std::string dir = bench::own_dir();
    std::string velmorix = dir + "/velmorix", cfg_tool = dir + "/velmorix-cfg", channel_tool = dir + "/velmorix-channel";
    std::string tag = std::to_string(getpid());
    std::string root = std::filesystem::temp_directory_path().string() + "/vmsoak-" + tag;
    std::string channel = "vmsoak-" + tag;

    int status = 0;
    {
        std::vector<std::unique_ptr<station>> st;
        for (const char *call : {"N0AAA", "N0BBB", "N0CCC", "N0DDD", "N0DIG"}) {
            std::string d = root + "/" + call;
            std::filesystem::create_directories(d);
            std::ofstream(d + "/VELMORIX.INI") << "channel = " << channel << "\nsound = none\n";
            std::string err = run_capture(sh_quote(cfg_tool) + " set " + sh_quote(d + "/VELMORIX.CFG") +
                                          " mycall=" + call + " n_sessions=1 sound_on=NO 2>&1");
            if (!err.empty()) {
                std::fprintf(stderr, "soak_bench: %s", err.c_str());
                return 1;
            }
            st.push_back(std::make_unique<station>(call, d));
        }
        for (auto &s : st) {
            s->term.start("sh -c " + sh_quote("cd " + sh_quote(s->dir) + " && exec " + sh_quote(velmorix) + " /A"),
                          bench::TERM_ENV);
            if (!s->term.wait_for("║ " + s->call, 15000)) {
                std::fprintf(stderr, "soak_bench: %s did not start\n", s->call.c_str());
                return 1;
            }
            s->pid = s->term.pane_pid();
            s->rss_start = rss_kb(s->pid);
        }
        station &a = *st[0], &b = *st[1], &c = *st[2], &d = *st[3];
        auto connect = [](station &from, const std::string &path, const std::string &peer) {
            from.term.keys({"M-c"});
            from.term.wait_for("Connect to: ", 5000);
            from.term.type(path);
            from.term.keys({"Enter"});
            return from.term.wait_for("***** CONNECTED to " + peer, 60000);
        };
        if (!connect(a, "N0BBB via N0DIG", "N0BBB") || !connect(c, "N0DDD", "N0DDD")) {
            std::fprintf(stderr, "soak_bench: no connection\n");
            return 1;
        }
        child_process noise_source;
        noise_source.start({channel_tool, channel, "--noise", noise, "--seed", "5"});

        std::vector<direction> dirs(4);
        station *ends[4][2] = {{&a, &b}, {&b, &a}, {&c, &d}, {&d, &c}};
        for (int i = 0; i < 4; ++i) {
            dirs[size_t(i)].from = ends[i][0];
            dirs[size_t(i)].to = ends[i][1];
        }
        std::map<std::string, int> notices;
        auto t0 = clock_type::now();
        auto last_sample = t0;
        std::printf("soak_bench: %.0f s, noise %s, uploads of %zu bytes, channel %s\n", duration, noise.c_str(),
                    upload_bytes, channel.c_str());
        std::fflush(stdout);
        for (;;) {
            bool time_up = seconds_since(t0) >= duration;
            bool busy = false;
            for (direction &x : dirs) {
                std::string screen_from = x.from->term.capture();
                if (x.phase != direction::DOWN && screen_from.find("\xe2\x86\x90\xe2\x86\x92") == std::string::npos) {
                    std::printf("  %6.0f s  %s -> %s: the link is down (round %d)\n", seconds_since(t0),
                                x.from->call.c_str(), x.to->call.c_str(), x.round);
                    std::fflush(stdout);
                    x.phase = direction::DOWN;
                }
                switch (x.phase) {
                case direction::DOWN:
                    break;
                case direction::IDLE:
                    if (time_up)
                        break;
                    // \\M opens the peer's mailbox; the upload starts once its
                    // reply (naming this round's file) is on the screen.
                    x.from->term.type("\\\\M");
                    x.from->term.keys({"Enter"});
                    x.phase = direction::OPENING;
                    x.since = clock_type::now();
                    busy = true;
                    break;
                case direction::OPENING:
                    busy = true;
                    if (!holds_open(x.to->pid, x.to->dir + "/" + mail_name(x.round))) {
                        if (seconds_since(x.since) > 300) {
                            std::printf("  %s: no mailbox reply for round %d\n", x.from->call.c_str(), x.round + 1);
                            x.phase = direction::IDLE;
                        }
                        break;
                    }
                    {
                        ++x.round;
                        x.marker = x.from->call + " round " + std::to_string(x.round);
                        std::string text = upload_text(upload_bytes, x.marker);
                        x.tail = text.substr(text.size() > 48 ? text.size() - 48 : 0);
                        std::ofstream(x.from->dir + "/up.txt", std::ios::binary) << text;
                        x.sent += text;
                    }
                    x.from->term.keys({"M-u"});
                    x.from->term.wait_for("upload (transmit) file: ", 5000);
                    x.from->term.type("up.txt");
                    x.from->term.keys({"Enter"});
                    x.phase = direction::UPLOADING;
                    x.since = clock_type::now();
                    x.seen_size = 0;
                    std::printf("  %6.0f s  %s -> %s round %d\n", seconds_since(t0), x.from->call.c_str(),
                                x.to->call.c_str(), x.round);
                    std::fflush(stdout);
                    break;
                case direction::UPLOADING:
                    busy = true;
                    // The closing \\M goes once the whole round is in the
                    // peer's mailbox (written frame by frame): typed earlier it
                    // could share a frame with the upload's tail and be taken
                    // as text.
                    {
                        std::error_code ec;
                        auto size = std::filesystem::file_size(x.to->dir + "/" + mail_name(x.round - 1), ec);
                        if (!ec && size != x.seen_size) {
                            x.seen_size = size;
                            x.since = clock_type::now();
                        } else if (seconds_since(x.since) > 600) {
                            std::printf("  %6.0f s  %s -> %s: round %d stalled at %ju bytes\n", seconds_since(t0),
                                        x.from->call.c_str(), x.to->call.c_str(), x.round, uintmax_t(x.seen_size));
                            std::fflush(stdout);
                            x.phase = direction::DOWN;
                            break;
                        }
                    }
                    if (without_replies(file_contents(x.to->dir + "/" + mail_name(x.round - 1))).find(x.tail) !=
                        std::string::npos) {
                        std::this_thread::sleep_for(std::chrono::seconds(2));
                        // The upload's closing notice takes the next key for
                        // three seconds: typed into it, the first backslash
                        // went and the peer got "\M" as text.
                        for (int i = 0; i < 150 && x.from->term.capture().find("Upload complete.") != std::string::npos;
                             ++i)
                            std::this_thread::sleep_for(std::chrono::milliseconds(100));
                        x.from->term.type("\\\\M");
                        x.from->term.keys({"Enter"});
                        x.phase = direction::CLOSING;
                        x.since = clock_type::now();
                    }
                    break;
                case direction::CLOSING:
                    busy = true;
                    if (!holds_open(x.to->pid, x.to->dir + "/" + mail_name(x.round - 1)) ||
                        seconds_since(x.since) > 300)
                        x.phase = direction::IDLE;
                    break;
                }
            }
            if (seconds_since(last_sample) >= 5) {
                last_sample = clock_type::now();
                for (auto &s : st) {
                    std::istringstream rows(s->term.capture());
                    for (std::string row; std::getline(rows, row);) {
                        row.erase(row.find_last_not_of(' ') + 1);
                        size_t at = row.find("**");
                        if (at != std::string::npos || row.find("Error") != std::string::npos ||
                            row.find("error") != std::string::npos)
                            notices[s->call + ": " + row.substr(at == std::string::npos ? 0 : at)]++;
                    }
                }
            }
            if (time_up && !busy)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        double elapsed = seconds_since(t0);
        std::this_thread::sleep_for(std::chrono::seconds(2));

        std::printf("\nafter %.0f s:\n", elapsed);
        for (direction &x : dirs) {
            std::string got;
            std::set<std::string> names;
            for (auto &e : std::filesystem::directory_iterator(x.to->dir))
                if (e.path().filename().string().rfind("VM_MAIL.", 0) == 0)
                    names.insert(e.path().string());
            // A mailbox holds everything the peer sent while it was open: its
            // uploads, and its replies (">> ...") to this side's own \\M.
            for (const std::string &n : names)
                got += file_contents(n);
            got = without_replies(got);
            bool intact = got == x.sent;
            if (!intact) {
                status = 1;
                std::ofstream(x.to->dir + "/expected-from-" + x.from->call, std::ios::binary) << x.sent;
            }
            std::printf("  %s -> %s: %d uploads, %zu bytes sent, %zu in the mailboxes, %s\n", x.from->call.c_str(),
                        x.to->call.c_str(), x.round, x.sent.size(), got.size(), intact ? "intact" : "DIFFERENT");
        }
        std::printf("resident memory (kB, start -> end):\n");
        for (auto &s : st)
            std::printf("  %s: %ld -> %ld\n", s->call.c_str(), s->rss_start, rss_kb(s->pid));
        std::printf("notices seen (screen samples every 5 s):\n");
        if (notices.empty())
            std::printf("  none\n");
        for (auto &[text, n] : notices)
            std::printf("  %4d x %s\n", n, text.c_str());
    }
    if (status == 0)
        std::filesystem::remove_all(root);
    else
        std::printf("the stations' directories are kept in %s\n", root.c_str());
    return status;
}
