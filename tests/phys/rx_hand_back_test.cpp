// The bit-level receiver on the simulated channel, which replays the past:
// a call hands back to the poll inside a frame after a short while, keeping
// the half-received frame, and the next call goes on with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "phys/modem_wire.h"
#include "platform/host.h"
#include "platform/modem.h"
#include "platform/sim_channel.h"

namespace {

constexpr uint64_t MS = 1000000;

// n bytes from `first` on, in steps of 3.
line_bytes counting_bytes(size_t n, uint8_t first)
{
    line_bytes f(n);
    for (size_t i = 0; i < n; ++i)
        f[i] = uint8_t(first + 3 * i);
    return f;
}

// What a pass-like loop received, how often a call handed back with the
// run going on, and the longest call in (fake) real time.
struct reception {
    std::vector<line_bytes> frames;
    int hand_backs = 0;
    uint64_t longest_call_ns = 0;
};

// The program's station on the channel (modem = sim) and a second station
// that sends key-ups written ahead of time with the stamps of their bits,
// so that the receiver meets them at the pace of the clock, as it meets a
// station sending live. The fake clock moves on with every reading.
struct RxHandBack : ::testing::Test {
    std::string name = "vmtest-rx-" + std::to_string(getpid());
    sim_station *sender = nullptr;

    void SetUp() override
    {
        reset_config_record();
        apply_default_config(cfg);
        fake_clock_enable(10000 * MS);
        host.modem = "sim";
        host.channel = name;
        std::string error;
        ASSERT_EQ(host_open_modem(error), 1) << error;
        ASSERT_TRUE(host_modem_replays());
        sender = sim_station_open(name, SIM_STATION, error);
        ASSERT_NE(sender, nullptr) << error;
        initialize_receive_queues();
    }
    void TearDown() override
    {
        host_close_modem();
        sim_station_close(sender);
        fake_clock_disable();
        shm_unlink(sim_segment_name(name).c_str());
    }

    // Keys the sender at `from`, puts the line's transitions on the channel
    // at their stamps and unkeys at `until`; the clock goes back to `from`.
    void key_up(uint64_t from, const line_builder &line, uint64_t until)
    {
        fake_clock_set_ns(from);
        sim_station_write(sender, cfg.ptt_port, 0x00);  // PTT active low: keyed, line low
        bool level = false;
        for (uint64_t t : line.transitions) {
            level = !level;
            sim_station_put_line(sender, t, level);
        }
        fake_clock_set_ns(until);
        sim_station_write(sender, cfg.ptt_port, uint8_t(cfg.ptt_bit | (level ? cfg.tx_bit : 0)));
        fake_clock_set_ns(from);
    }

    // Receives as the poll does until the clock reaches `until`: while the
    // carrier is on, one call after the other, taking the frames stored;
    // a run that went on when the carrier was found off is ended.
    static reception receive_until(uint64_t until)
    {
        reception got;
        fake_clock_set_step(2000);
        while (host_monotonic_ns() < until) {
            while (receive_carrier_present()) {
                uint64_t start = host_monotonic_ns();
                uint16_t n = rx_level1();
                got.longest_call_ns = std::max(got.longest_call_ns, host_monotonic_ns() - start);
                for (uint16_t i = 0; i < rx_qsize; ++i)
                    got.frames.emplace_back(rx_queue[i]->bytes, rx_queue[i]->bytes + rx_queue[i]->n);
                rx_qsize = 0;
                if (n == 0 && !rx_run_goes_on())
                    break;
                if (n == 0)
                    ++got.hand_backs;
            }
            end_rx_run();
        }
        fake_clock_set_step(0);
        return got;
    }
};

// Two frames of half a second each in one key-up: both arrive whole, and no
// call holds the processor much longer than the hand-back time, however
// long the frame.
TEST_F(RxHandBack, CallsInsideLongFramesAreShortAndTheFramesWhole)
{
    const line_bytes f1 = counting_bytes(64, 1), f2 = counting_bytes(64, 100);
    uint64_t t0 = host_monotonic_ns() + MS;
    line_builder line(t0 + MS);
    line.flags(4);
    line.bytes(f1);
    line.flags(2);
    line.bytes(f2);
    line.flags(2);
    key_up(t0, line, line.end_ns() + MS);
    rx_counters before = rx_counters::now();

    reception got = receive_until(line.end_ns() + 50 * MS);
    EXPECT_EQ(got.frames, (std::vector<line_bytes>{f1, f2}));
    EXPECT_EQ(rx_counters::now().since(before), rx_counters{});
    EXPECT_LT(got.longest_call_ns, 30 * MS) << "a call waits out at most 20 ms and one transition";
    EXPECT_GE(got.hand_backs, 20) << "about one hand-back each 20 ms inside the frames";
}

// A key-up that ends inside a frame, then another: the run handed back in
// the first ends with its carrier, and the second key-up's frame arrives
// whole with nothing counted for the first.
TEST_F(RxHandBack, AKeyUpCutInsideAFrameLeavesTheNextWhole)
{
    const line_bytes f1 = counting_bytes(64, 7), f2 = counting_bytes(40, 50);
    uint64_t t0 = host_monotonic_ns() + MS;
    // The carrier drops a third of the way into the frame.
    line_builder cut(t0 + MS);
    cut.flags(4);
    cut.bytes(line_bytes(f1.begin(), f1.begin() + 20));
    key_up(t0, cut, cut.end_ns() + 100000);
    uint64_t t1 = cut.end_ns() + 30 * MS;
    line_builder second(t1 + MS);
    second.flags(4);
    second.bytes(f2);
    second.flags(2);
    key_up(t1, second, second.end_ns() + MS);
    fake_clock_set_ns(t0);
    rx_counters before = rx_counters::now();

    reception got = receive_until(second.end_ns() + 50 * MS);
    EXPECT_EQ(got.frames, (std::vector<line_bytes>{f2}));
    EXPECT_EQ(rx_counters::now().since(before), rx_counters{});
    EXPECT_GE(got.hand_backs, 5);
    EXPECT_FALSE(rx_run_goes_on());
}

// The carrier found off between two calls (by the poll) ends the run that
// handed back: the next key-up starts a run afresh, and its frame arrives
// whole with nothing counted for the half frame before.
TEST_F(RxHandBack, ACarrierLostBetweenCallsEndsTheRun)
{
    const line_bytes f1 = counting_bytes(64, 9), f2 = counting_bytes(40, 60);
    uint64_t t0 = host_monotonic_ns() + MS;
    // The first key-up ends before its frame's closing flag.
    line_builder first(t0 + MS);
    first.flags(4);
    first.bytes(f1);
    key_up(t0, first, first.end_ns() + MS);
    uint64_t t1 = first.end_ns() + 30 * MS;
    line_builder second(t1 + MS);
    second.flags(4);
    second.bytes(f2);
    second.flags(2);
    key_up(t1, second, second.end_ns() + MS);
    fake_clock_set_ns(t0 + 100 * MS);
    rx_counters before = rx_counters::now();

    // A call that hands back inside the first frame, then passes that find
    // the carrier off once the first key-up is over.
    fake_clock_set_step(2000);
    for (int reads = 0; !receive_carrier_present(); ++reads)
        ASSERT_LT(reads, 100) << "the key-up is heard";
    ASSERT_EQ(rx_level1(), 0);
    ASSERT_TRUE(rx_run_goes_on());
    fake_clock_set_ns(first.end_ns() + 10 * MS);
    for (int reads = 0; receive_carrier_present(); ++reads)
        ASSERT_LT(reads, 100000) << "the first key-up ends";
    end_rx_run();
    EXPECT_FALSE(rx_run_goes_on());

    reception got = receive_until(second.end_ns() + 50 * MS);
    EXPECT_EQ(got.frames, (std::vector<line_bytes>{f2}));
    EXPECT_EQ(rx_counters::now().since(before), rx_counters{});
}

} // namespace
