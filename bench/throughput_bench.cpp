// Throughput benchmark: one station uploads 20 000 bytes of text to another
// in real time on the simulated channel, both real Velmorix processes in
// terminals of their own (tmux) with the default settings. Prints the
// payload rate, its share of the 150 bytes/s line rate, and the best rate
// these settings allow: opening flags, frame overhead and closing flags,
// the text's own bit stuffing, the expected persistence wait before every
// key-up and the peer's acknowledgement key-up. A listener on the channel
// gives the frame timeline that explains the difference.
//
//     throughput_bench [bytes] [field=value ...]
//
// Fields (velmorix-cfg names) change both stations' settings, to see what
// a setting costs, e.g. ack_timeout=16; noise=P adds a noise source with
// bit error rate P (seed 3) to the channel for the upload; keys=N presses
// F10 N times on the receiving station during the upload and prints the
// key latency (F10 to its status lines changing).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "config/cfg_file.h"
#include "core/mainloop.h"
#include "phys/tx_queue.h"
#include "platform/clock.h"
#include "bench_tmux.h"

namespace {

using bench::child_process;
using bench::clock_type;
using bench::line_reader;
using bench::own_dir;

constexpr double BIT_RATE = 1200.0;
constexpr double TICK_SECONDS = 1.0 / 18.2065;

// Bits on the air for these bytes after bit stuffing (a 0 after five 1s).
long stuffed_bits(const std::vector<uint8_t> &bytes)
{
    long bits = 0;
    int ones = 0;
    for (uint8_t b : bytes) {
        for (int i = 0; i < 8; ++i) {
            ++bits;
            if ((b >> i) & 1) {
                if (++ones == 5) {
                    ++bits;
                    ones = 0;
                }
            } else {
                ones = 0;
            }
        }
    }
    return bits;
}

// One address field entry: call shifted left, SSID byte with the C bit and
// the extension bit.
void put_address(std::vector<uint8_t> &out, const char *call, bool c_bit, bool last)
{
    std::string padded = call;
    padded.resize(6, ' ');
    for (char ch : padded)
        out.push_back(uint8_t(ch << 1));
    out.push_back(uint8_t(0x60 | (c_bit ? 0x80 : 0) | (last ? 1 : 0)));
}

// A whole frame as sent: address, control, optional PID and information, FCS.
std::vector<uint8_t> frame_bytes(const char *dst, const char *src, bool command, uint8_t control,
                                 const std::string *info)
{
    std::vector<uint8_t> f;
    put_address(f, dst, command, false);
    put_address(f, src, !command, true);
    f.push_back(control);
    if (info) {
        f.push_back(0xF0);
        f.insert(f.end(), info->begin(), info->end());
    }
    uint16_t fcs = compute_fcs(f.data(), uint16_t(f.size()));
    f.push_back(uint8_t(fcs & 0xFF));
    f.push_back(uint8_t(fcs >> 8));
    return f;
}

// The screen row that shows the keyboard mark ("Keyboard" in a status
// line), -1 when none does.
int keyboard_row(const std::string &screen)
{
    size_t at = screen.find("Keyboard");
    if (at == std::string::npos)
        return -1;
    return int(std::count(screen.begin(), screen.begin() + long(at), '\n'));
}

} // namespace

int main(int argc, char **argv)
{
    size_t size = argc > 1 ? size_t(std::atol(argv[1])) : 20000;
    std::string channel_tool = own_dir() + "/velmorix-channel";
    std::string root = std::filesystem::temp_directory_path().string() + "/vmbench-" + std::to_string(getpid());
    std::string channel = "vmbench-" + std::to_string(getpid());
    // noise=P puts a noise source on the channel (bit error rate P) for the
    // upload; every other field goes to both configurations.
    std::string fields, noise;
    int key_tries = 0;
    for (int i = 2; i < argc; ++i) {
        std::string f = argv[i];
        if (f.rfind("noise=", 0) == 0)
            noise = f.substr(6);
        else if (f.rfind("keys=", 0) == 0)
            key_tries = std::atoi(f.c_str() + 5);
        else
            fields.append(" ").append(sh_quote(f));
    }
    reset_config_record();
    apply_default_config(cfg);
    int flags = cfg.tx_start_flags, window = cfg.max_outstanding, paclen = cfg.max_packet_len;
    double t1 = double(cfg.ack_timeout);
    for (int i = 2; i < argc; ++i) {
        std::string f = argv[i];
        int v = std::atoi(f.substr(f.find('=') + 1).c_str());
        if (f.rfind("tx_start_flags=", 0) == 0)
            flags = v;
        else if (f.rfind("max_outstanding=", 0) == 0)
            window = v;
        else if (f.rfind("max_packet_len=", 0) == 0)
            paclen = v;
        else if (f.rfind("ack_timeout=", 0) == 0)
            t1 = v;
    }

    const std::string marker = "END OF THE BENCHMARK TEXT";
    std::string text = bench::bench_text(size, marker);
    std::string err = bench::make_stations(root, "channel = " + channel + "\n", fields, text);
    if (!err.empty()) {
        std::fprintf(stderr, "throughput_bench: %s", err.c_str());
        std::filesystem::remove_all(root);
        return 1;
    }

    // The stations, the listener and their terminals end before the directory goes.
    auto run = [&]() -> int {
        tmux_session a, b;
        if (!bench::ready_to_upload(a, b, root, "throughput_bench"))
            return 1;
        // The listener prints the frames of a key-up when the carrier
        // drops, so a line's time is the end of its key-up.
        line_reader ear({channel_tool, channel, "--frames"});
        child_process noise_source;
        if (!noise.empty())
            noise_source.start({channel_tool, channel, "--noise", noise, "--seed", "3"});
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        auto t0 = clock_type::now();
        ear.restart_clock();
        a.keys({"Enter"});
        std::vector<double> latencies;
        if (key_tries > 0) {
            // Wait for the upload to be on the air, then press F10 on B at
            // uneven moments and time the status lines' change.
            std::this_thread::sleep_for(std::chrono::seconds(3));
            unsigned seed = 11;
            for (int k = 0; k < key_tries; ++k) {
                seed = seed * 1103515245u + 12345u;
                std::this_thread::sleep_for(std::chrono::milliseconds(300 + (seed >> 16) % 700));
                int row = keyboard_row(b.capture());
                auto k0 = clock_type::now();
                b.keys({"F10"});
                while (keyboard_row(b.capture()) == row &&
                       clock_type::now() - k0 < std::chrono::seconds(60))
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                latencies.push_back(bench::seconds_since(k0));
            }
        }
        bool done = b.wait_for(marker, 900000);
        double elapsed = bench::seconds_since(t0);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        auto heard = ear.snapshot();
        if (!done) {
            std::fprintf(stderr, "throughput_bench: the text did not arrive within 900 s\n");
            return 1;
        }
        std::string received = bench::received_text(b, root);

        // The best these settings allow: every key-up a full window, the
        // peer's RR key-up after each but the last, a persistence wait
        // before every key-up.
        double p = double(PERSISTENCE_THRESHOLD) / 32768.0;
        double wait = (1 - p) / p * (PERSISTENCE_WAIT_TICKS + 0.5) * TICK_SECONDS;
        std::string on_air = text;
        std::replace(on_air.begin(), on_air.end(), '\n', '\r');
        int n_frames = int((on_air.size() + size_t(paclen) - 1) / size_t(paclen));
        int keyups = (n_frames + window - 1) / window;
        long data_bits = 0, payload_stuffing = 0, payload_bits = 0, ack_bits = 0;
        for (int i = 0; i < n_frames; ++i) {
            std::string info = on_air.substr(size_t(i) * size_t(paclen), size_t(paclen));
            auto bytes = frame_bytes("N0BBB", "N0AAA", true, uint8_t((1 << 5) | ((i % 8) << 1)), &info);
            long bits = stuffed_bits(bytes);
            data_bits += bits + 16;
            std::vector<uint8_t> just_info(info.begin(), info.end());
            payload_bits += long(info.size()) * 8;
            payload_stuffing += stuffed_bits(just_info) - long(info.size()) * 8;
        }
        for (int k = 0; k + 1 < keyups; ++k) {
            int nr = ((k + 1) * window) % 8;
            auto rr = frame_bytes("N0AAA", "N0BBB", false, uint8_t((nr << 5) | 0x01), nullptr);
            ack_bits += long(8 * flags) + stuffed_bits(rr) + 16;
        }
        double best_seconds = (double(keyups) * 8 * flags + double(data_bits) + double(ack_bits)) / BIT_RATE +
                              double(2 * keyups - 1) * wait;
        double best = double(size) / best_seconds;
        double measured = double(size) / elapsed;

        // The timeline: key-ups (lines read together), polls and answers.
        int i_frames = 0, polls = 0, finals = 0, plain_rr = 0, rejects = 0, a_keyups = 0, b_keyups = 0, bad = 0;
        double last_t = -1;
        char last_from = 0;
        std::string timeline;
        for (const auto &h : heard) {
            bool from_a = h.text.find(" N0AAA>N0BBB:") != std::string::npos;
            char from = from_a ? 'A' : 'B';
            if (h.t - last_t > 0.05 || from != last_from) {
                (from_a ? a_keyups : b_keyups)++;
                char head[64];
                std::snprintf(head, sizeof head, "\n  %7.2f s  %c:", h.t, from);
                timeline += head;
            }
            last_t = h.t;
            last_from = from;
            std::string what;
            size_t lt = h.text.find(":<");
            size_t gt = h.text.find('>', lt == std::string::npos ? 0 : lt);
            if (lt != std::string::npos && gt != std::string::npos)
                what = h.text.substr(lt + 2, gt - lt - 2);
            if (what.rfind("I ", 0) == 0)
                ++i_frames;
            if (what.rfind("RR C P", 0) == 0)
                ++polls;
            else if (what.rfind("RR R F", 0) == 0)
                ++finals;
            else if (what.rfind("RR R", 0) == 0)
                ++plain_rr;
            if (what.rfind("REJ", 0) == 0)
                ++rejects;
            std::string shortened = what;
            if (shortened.rfind("I C ", 0) == 0)
                shortened = "I" + shortened.substr(shortened.find("NS=") + 3, 1);
            // A frame that failed its check sequence: what it seemed to be.
            if (h.text.find(" BAD ") != std::string::npos) {
                ++bad;
                shortened = "BAD(" + shortened + ")";
            }
            timeline += " " + shortened;
        }

        std::printf("throughput_bench: %zu bytes uploaded from N0AAA to N0BBB on the simulated channel\n", size);
        std::printf("settings: %d opening flags, window %d, packet length %d, persistence %d/32768 with a %u-tick wait, "
                    "T1 %.0f s%s\n",
                    flags, window, paclen, PERSISTENCE_THRESHOLD, PERSISTENCE_WAIT_TICKS, t1,
                    noise.empty() ? "" : std::string(", noise at a bit error rate of ").append(noise).c_str());
        std::printf("measured: %.1f s, %.1f payload bytes/s = %.1f %% of the 150 bytes/s line rate\n", elapsed,
                    measured, 100.0 * measured / 150.0);
        std::printf("best:     %.1f s, %.1f payload bytes/s = %.1f %% of the line rate\n", best_seconds, best,
                    100.0 * best / 150.0);
        std::printf("          (%d I frames in %d key-ups, %ld frame bits with %.2f %% stuffing of the text, "
                    "%d RR key-ups, %.0f ms expected persistence wait per key-up)\n",
                    n_frames, keyups, data_bits, 100.0 * double(payload_stuffing) / double(payload_bits),
                    keyups - 1, wait * 1000);
        std::printf("ratio:    %.1f %% of the best (goal 90 %%); the text arrived %s\n", 100.0 * measured / best,
                    received == text ? "intact" : "DAMAGED");
        std::printf("heard:    %d I frames (%d needed), %d key-ups of A, %d of B; %d polls (RR C P, each after a "
                    "T1 expiry), %d RR F answers, %d RR without poll, %d REJ, %d with a bad check sequence\n",
                    i_frames, n_frames, a_keyups, b_keyups, polls, finals, plain_rr, rejects, bad);
        std::printf("timeline (end of each key-up, seconds after Enter; In = I frame N(S)=n):%s\n", timeline.c_str());
        if (!latencies.empty()) {
            std::vector<double> sorted = latencies;
            std::sort(sorted.begin(), sorted.end());
            std::printf("key latency on the receiving station, F10 to its status lines changing, %zu tries: "
                        "median %.3f s, max %.3f s, min %.3f s\n",
                        sorted.size(), sorted[sorted.size() / 2], sorted.back(), sorted.front());
        }
        return 0;
    };
    int status = run();
    std::filesystem::remove_all(root);
    return status;
}
