// Benchmark of the software modem on the host.
//
// 1. Transmitter: how late each toggle of the transmit bit lands against the
//    stamp it was scheduled for, on the real clock (10 000 toggles, one per
//    bit, through send_frame_bits with a port backend that records the real
//    monotonic time of each write).
// 2. Receiver: the work rx_level1 does per transition of a synthetic receive
//    line. The line runs on the fake clock, which jumps to just before each
//    transition, so the time measured is decoding plus a few polls of the
//    port and counter, not waiting.
// Real time is printed, never checked.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "config/cfg_file.h"
#include "phys/phys_rx.h"
#include "phys/phys_tx.h"
#include "phys/timer.h"
#include "platform/clock.h"
#include "platform/ports.h"

namespace {

constexpr uint16_t TX_PORT = 0x378;
constexpr uint8_t TX_BIT = 0x01;
constexpr uint16_t RX_PORT = 0x379;
constexpr uint8_t RX_BIT = 0x08;
constexpr uint8_t CD_BIT = 0x80;
constexpr size_t N_TOGGLES = 10000;
constexpr double NS_PER_COUNT = 1e9 / double(PIT_COUNTS_PER_SECOND);

// Transmit side: the port value and the real time of every toggle.
uint8_t tx_value = 0;
std::vector<uint64_t> toggle_ns;

// Receive side: the synthetic line on the fake clock.
std::vector<uint64_t> line;
size_t line_next = 0;
bool line_level = false;
uint64_t carrier_off_ns = 0;
uint64_t fake_step_ns = 1000;
uint64_t rx_reads = 0;

// The receive port: presents the line now; when nothing changed, moves the
// fake clock to just before the next transition so that the receiver does
// not idle.
uint8_t read_line()
{
    ++rx_reads;
    uint64_t now = host_monotonic_ns();
    size_t before = line_next;
    while (line_next < line.size() && line[line_next] <= now) {
        line_level = !line_level;
        ++line_next;
    }
    // Never jump on the read that shows a transition: its stamp comes next.
    if (line_next == before && line_next < line.size()) {
        uint64_t jump_to = line[line_next] - fake_step_ns * 3 / 2;
        if (jump_to > now)
            fake_clock_set_ns(jump_to);
    }
    return uint8_t((line_level ? RX_BIT : 0) | (now < carrier_off_ns ? CD_BIT : 0));
}

int bench_read(uint16_t port, uint8_t *value)
{
    *value = port == TX_PORT ? tx_value : port == RX_PORT ? read_line() : 0;
    return 1;
}

int bench_write(uint16_t port, uint8_t value)
{
    if (port == TX_PORT) {
        if ((tx_value ^ value) & TX_BIT)
            toggle_ns.push_back(host_monotonic_ns());
        tx_value = value;
    }
    return 1;
}

const port_backend bench_backend = {bench_read, bench_write};

// Counts of counter 0 since the clock's origin at a nanosecond stamp.
uint64_t counts_at(uint64_t ns)
{
    return ns / 1000000000ull * PIT_COUNTS_PER_SECOND +
           ns % 1000000000ull * PIT_COUNTS_PER_SECOND / 1000000000ull;
}

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    size_t i = size_t(std::ceil(p * double(v.size()))) - 1;
    return v[std::min(i, v.size() - 1)];
}

// Toggles one per bit (all-zero frames) and reports their lateness.
void bench_transmitter()
{
    constexpr uint16_t FRAME_BYTES = 50;
    rx_frame zeros{};
    zeros.n = FRAME_BYTES;
    toggle_ns.clear();
    toggle_ns.reserve(N_TOGGLES + 8 * FRAME_BYTES);

    uint64_t ns0 = host_monotonic_ns();
    uint16_t t = host_timer_count_at(ns0);
    while (toggle_ns.size() < N_TOGGLES)
        t = send_frame_bits(t, &zeros);

    // Toggle i is due when the count has passed t0 - (i + 1) bit times,
    // that is once (i + 1) * BIT_TIME + 1 counts have elapsed.
    uint64_t n0 = counts_at(ns0);
    std::vector<double> late_us;
    for (size_t i = 0; i < N_TOGGLES; ++i) {
        uint64_t due_counts = n0 + (i + 1) * BIT_TIME + 1;
        double due_ns = std::ceil(double(due_counts) * NS_PER_COUNT);
        late_us.push_back((double(toggle_ns[i]) - due_ns) / 1000.0);
    }
    std::printf("transmitter: toggle lateness over %zu toggles (us): median %.2f  p99 %.2f  max %.2f\n",
                N_TOGGLES, percentile(late_us, 0.5), percentile(late_us, 0.99),
                *std::max_element(late_us.begin(), late_us.end()));
}

// Appends NRZI transitions of bits to the line: a zero is a transition.
struct line_writer {
    uint64_t start;
    uint64_t bit = 0;
    double bit_ns = BIT_TIME * NS_PER_COUNT;
    void put(int b)
    {
        if (!b)
            line.push_back(start + uint64_t(std::llround(double(bit) * bit_ns)));
        ++bit;
    }
    void flag()
    {
        for (int b : {0, 1, 1, 1, 1, 1, 1, 0})
            put(b);
    }
    void bytes(const std::vector<uint8_t> &data)
    {
        int ones = 0;
        for (uint8_t byte : data) {
            for (int i = 0; i < 8; ++i) {
                if (ones == 5) {
                    put(0);
                    ones = 0;
                }
                int b = (byte >> i) & 1;
                put(b);
                ones = b ? ones + 1 : 0;
            }
        }
        if (ones == 5)
            put(0);
    }
};

// Decodes runs of 45 random 100-byte frames and reports the work per transition.
void bench_receiver()
{
    constexpr int RUNS = 20;
    constexpr int FRAMES = 45;
    fake_clock_enable(1000000000ull, fake_step_ns);
    initialize_receive_queues();
    std::mt19937 rng(1200);
    size_t transitions = 0;
    size_t frames = 0;
    uint64_t reads = 0;
    std::chrono::nanoseconds spent{0};
    for (int run = 0; run < RUNS; ++run) {
        line.clear();
        line_next = 0;
        line_writer w{host_monotonic_ns() + 1000000};
        for (int i = 0; i < 4; ++i)
            w.flag();
        for (int f = 0; f < FRAMES; ++f) {
            std::vector<uint8_t> data(100);
            for (uint8_t &b : data)
                b = uint8_t(rng());
            w.bytes(data);
            w.flag();
        }
        carrier_off_ns = line.back() + 1000000;
        rx_reads = 0;
        auto begin = std::chrono::steady_clock::now();
        rx_level1();
        spent += std::chrono::steady_clock::now() - begin;
        transitions += line.size();
        frames += rx_qsize;
        reads += rx_reads;
        rx_qsize = 0;
    }
    fake_clock_disable();
    std::printf("receiver: %zu transitions, %zu of %d frames: %.1f ns per transition, "
                "%.1f port reads per transition\n",
                transitions, frames, RUNS * FRAMES, double(spent.count()) / double(transitions),
                double(reads) / double(transitions));
}

} // namespace

int main()
{
    cfg.tx_port = TX_PORT;
    cfg.tx_bit = TX_BIT;
    cfg.rx_port = RX_PORT;
    cfg.rx_bit = RX_BIT;
    cfg.cd_port = RX_PORT;
    cfg.cd_bit = CD_BIT;
    cfg.cd_active_high = 1;
    set_port_backend(&bench_backend);
    bench_transmitter();
    bench_receiver();
    return 0;
}
