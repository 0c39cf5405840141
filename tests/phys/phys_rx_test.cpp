// The bit-level receiver on a scheduled receive line, the hand-over of the
// receive queue and the receiver's tolerance of timing jitter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

#include "phys/modem_wire.h"
#include "phys/phys_rx.h"
#include "phys/tx_queue.h"

namespace {

// Bytes 1, 2, ... n (a frame of n bytes whose content shows its order).
line_bytes counting_frame(size_t n, uint8_t first = 1)
{
    // The value wraps after 255: with first = 1, f[255] is 0 and f[256] is 1 again, so the 400-
    // and 401-byte frames repeat their pattern.
    line_bytes f(n);
    for (size_t i = 0; i < n; ++i)
        f[i] = uint8_t(first + i);
    return f;
}

// Random bytes with their FCS appended, low byte first.
line_bytes random_frame(std::mt19937 &rng, size_t payload)
{
    line_bytes f(payload);
    for (uint8_t &b : f)
        b = uint8_t(rng());
    // Computed before the two push_back calls, so it covers the payload alone; the frame returned
    // is two bytes longer than `payload`.
    uint16_t fcs = compute_fcs(f.data(), uint16_t(f.size()));
    f.push_back(uint8_t(fcs & 0xFF));
    f.push_back(uint8_t(fcs >> 8));
    return f;
}

// Puts a line on the wire starting 1 ms from now and receives it.
std::vector<line_bytes> receive_line(const std::function<void(line_builder &)> &build)
{
    // The lead of 1 ms keeps the first transition in the future while the schedule is set up;
    // wire_schedule turns the carrier on at once, so it is up before the line moves.
    line_builder line(wire_now() + 1000000);
    build(line);
    // Without a cut the carrier outlasts the line by 2 ms, more than two bit times, so the last
    // flag is received whole. After a cut the remaining transitions still happen, but with the
    // carrier off.
    uint64_t off = line.carrier_cut_ns ? *line.carrier_cut_ns : line.end_ns() + 2000000;
    wire_schedule(line.transitions, off);
    return receive_while_carrier();
}

// These are not given a valid FCS. rx_level1 stores frames unchecked, and the CRC counters move
// only in process_rx, so the rows below can use any bytes.
const line_bytes F1 = {0x82, 0xA0, 0x40, 0x12};
const line_bytes F2 = {0x96, 0x68, 0x6E, 0x9A, 0x03, 0xF0};

} // namespace

TEST(PhysRx, LineEventsIntoFramesAndCounters)
{
    // Counter deltas: total, good, crc, frame errors, buffer and queue overflows.
    struct row {
        const char *name;
        std::function<void(line_builder &)> build;
        std::vector<line_bytes> frames;
        // An empty {} stands for six zero deltas: the row expects no counter to move.
        rx_counters counted;
    };
    const line_bytes f400 = counting_frame(400);
    const line_bytes f401 = counting_frame(401);
    // F8h ends in five ones, so its stuffed zero falls between it and FFh; the count of ones must
    // carry over the byte boundary for both sides to agree.
    const line_bytes stuffed = {0x1F, 0xF8, 0xFF, 0x7E, 0x3E, 0xFF, 0x01, 0xFC};
    std::vector<line_bytes> fifty_two;
    // Each frame holds its own three values, from 0, 1, 2 up to 153, 154, 155, so a lost or
    // swapped frame shows in the comparison.
    for (int i = 0; i < 52; ++i)
        fifty_two.push_back(counting_frame(3, uint8_t(3 * i)));
    // The queue takes 50 frames. The one at index 50 is dropped and counted, and the one at index
    // 51 is kept again, because receive_while_carrier empties the queue between runs.
    std::vector<line_bytes> kept_of_52(fifty_two.begin(), fifty_two.begin() + 50);
    kept_of_52.push_back(fifty_two[51]);

    // In the silence row, 40 ones mean no transition for about 33 ms, while one time-out is about
    // 8.4 ms (2.16 s / 258), so the receiver gives up there and must find the next flags afresh.
    const std::vector<row> rows = {
        {"two frames share one flag",
         [](line_builder &l) { l.flags(3); l.bytes(F1); l.flags(1); l.bytes(F2); l.flags(1); },
         {F1, F2}, {}},
        {"a preamble of flags alone stores nothing",
         [](line_builder &l) { l.flags(100); }, {}, {}},
        {"a long preamble, then a frame",
         [](line_builder &l) { l.flags(300); l.bytes(F2); l.flags(2); }, {F2}, {}},
        {"a frame off a byte boundary is a frame error; the next one is kept",
         [](line_builder &l) { l.flags(2); l.bytes(F1); l.raw("101"); l.flags(1); l.bytes(F2); l.flags(1); },
         {F2}, {1, 0, 0, 1, 0, 0}},
        {"seven bits left over, the flag's zero completing a byte, is a frame error too",
         [](line_builder &l) { l.flags(2); l.bytes(F1); l.raw("1010101"); l.flags(1); l.bytes(F2); l.flags(1); },
         {F2}, {1, 0, 0, 1, 0, 0}},
        {"400 bytes are kept",
         [&](line_builder &l) { l.flags(2); l.bytes(f400); l.flags(1); }, {f400}, {}},
        {"401 bytes overflow the buffer; the next frame is kept",
         [&](line_builder &l) { l.flags(2); l.bytes(f401); l.flags(1); l.bytes(F1); l.flags(1); },
         {F1}, {1, 0, 0, 0, 1, 0}},
        {"five ones and a stuffed zero add five bits",
         [&](line_builder &l) { l.flags(2); l.bytes(stuffed); l.flags(1); }, {stuffed}, {}},
        {"seven ones abort without a count",
         [](line_builder &l) { l.flags(2); l.bytes(F1); l.raw("1111111"); l.flags(1); l.bytes(F2); l.flags(1); },
         {F2}, {}},
        {"a transition 400 us after the previous one aborts",
         [](line_builder &l) {
             // 34h ends in two zeros, so the last transition is at the start of its final bit. The
             // glitch lands 400 us into that bit, before the transition that opens 56h, and the
             // list stays in time order as the wire requires.
             l.flags(2); l.bytes({0x12, 0x34}); l.glitch(400000); l.bytes({0x56, 0x12}); l.flags(1);
             l.bytes(F2); l.flags(1);
         },
         {F2}, {}},
        {"one byte between two flags is a 1-byte frame",
         [](line_builder &l) { l.flags(2); l.bytes({0x55}); l.flags(1); }, {{0x55}}, {}},
        {"the carrier drops inside a frame",
         [](line_builder &l) { l.flags(2); l.bytes(F1); l.flags(1); l.bytes(F2); l.cut_carrier(); l.flags(1); },
         {F1}, {}},
        {"a silence inside the carrier times out between frames",
         [](line_builder &l) { l.flags(2); l.bytes(F1); l.flags(1); l.raw(std::string(40, '1')); l.flags(2); l.bytes(F2); l.flags(1); },
         {F1, F2}, {}},
        {"the 51st frame of a carrier is a queue overflow",
         [&](line_builder &l) {
             l.flags(2);
             for (const line_bytes &f : fifty_two) {
                 l.bytes(f);
                 l.flags(1);
             }
         },
         kept_of_52, {1, 0, 0, 0, 0, 1}},
    };

    wire_setup();
    for (const row &r : rows) {
        // Counters run on through all rows, so each row is judged by the difference from its own
        // start.
        rx_counters before = rx_counters::now();
        std::vector<line_bytes> got = receive_line(r.build);
        EXPECT_EQ(got, r.frames) << r.name;
        EXPECT_EQ(rx_counters::now().since(before), r.counted) << r.name;
    }
}

TEST(PhysRx, StuckCarrierGivesUpAfter258TimeOuts)
{
    wire_setup();
    // No transitions and a carrier that never ends: only the receiver's own limit can bring
    // rx_level1 back.
    wire_schedule({}, UINT64_MAX);
    uint64_t begin = wire_now();
    rx_counters before = rx_counters::now();
    EXPECT_EQ(rx_level1(), 0);
    double seconds = double(wire_now() - begin) / 1e9;
    double expected = 258.0 * RX_TIMEOUT / double(PIT_COUNTS_PER_SECOND);  // 2.16 s
    EXPECT_GE(seconds, expected);
    // The 10 ms margin is for time-outs noticed late. Spread over 258 of them it allows about 38
    // us each, or some 19 clock readings of 2 us.
    EXPECT_LT(seconds, expected + 0.01);
    EXPECT_EQ(rx_counters::now().since(before), rx_counters{});
}

TEST(PhysRx, HandOverChecksAndCounts)
{
    wire_setup();
    line_bytes good = {0x86, 0xA2, 0x40, 0x40, 0x40, 0x40, 0x60,
                        0x96, 0x68, 0x6E, 0x9A, 0x40, 0x40, 0x61, 0x03, 0xF0, 'h', 'i'};
    uint16_t fcs = compute_fcs(good.data(), uint16_t(good.size()));
    good.push_back(uint8_t(fcs & 0xFF));
    good.push_back(uint8_t(fcs >> 8));
    line_bytes bad = good;
    // Only a bit of the FCS high byte is flipped. The payload stays that of `good`, so the FCS
    // computed for both is the same, which the check of the stored byte below relies on.
    bad[bad.size() - 1] ^= 0x40;
    const std::vector<line_bytes> queued = {good, bad, {0x55}, good};

    cfg.accept_crc_errors = 0;
    // Fills the queue by hand in the state a receive run leaves: length and bytes in each buffer,
    // then the count. The buffers must exist already, which wire_setup sees to.
    for (size_t i = 0; i < queued.size(); ++i) {
        rx_queue[i]->n = uint16_t(queued[i].size());
        std::copy(queued[i].begin(), queued[i].end(), rx_queue[i]->bytes);
    }
    rx_qsize = uint16_t(queued.size());
    rx_counters before = rx_counters::now();
    process_rx();
    EXPECT_EQ(rx_qsize, 0);
    EXPECT_EQ(rx_counters::now().since(before), (rx_counters{4, 2, 2, 0, 0, 0}))
        << "the 1-byte frame is a CRC error";
    EXPECT_EQ(rx_queue[1]->bytes[bad.size() - 1], good.back())
        << "a bad frame carries the computed FCS";

    before = rx_counters::now();
    process_rx();
    EXPECT_EQ(rx_counters::now().since(before), rx_counters{}) << "an empty queue";
}

namespace {

// What the frame sink and the bad-CRC notice saw, in order: the queue slot
// of each frame handed up, -1 for a notice.
std::vector<int> handed_up;

void record_frame(rx_frame *frame)
{
    for (int i = 0; i < RX_QUEUE_FRAMES; ++i)
        if (rx_queue[i] == frame)
            handed_up.push_back(i);
}

void record_notice() { handed_up.push_back(-1); }

} // namespace

// Good frames go up; a frame with a bad check sequence (the 1-byte one
// too) goes up after its notice only when such frames are accepted.
TEST(PhysRx, CheckedFramesGoToTheSinkABadOneAfterItsNotice)
{
    wire_setup();
    line_bytes good = {0x86, 0xA2, 0x40, 0x40, 0x40, 0x40, 0x60, 0x03, 0xF0};
    uint16_t fcs = compute_fcs(good.data(), uint16_t(good.size()));
    good.push_back(uint8_t(fcs & 0xFF));
    good.push_back(uint8_t(fcs >> 8));
    line_bytes bad = good;
    bad[0] ^= 0x02;
    const std::vector<line_bytes> queued = {good, bad, {0x55}, good};
    set_rx_frame_sink(record_frame);
    set_bad_crc_notice(record_notice);

    const struct {
        uint8_t accept_crc_errors;
        std::vector<int> handed_up;
    } rows[] = {
        {0, {0, 3}},
        {1, {0, -1, 1, -1, 2, 3}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(int(row.accept_crc_errors));
        cfg.accept_crc_errors = row.accept_crc_errors;
        for (size_t i = 0; i < queued.size(); ++i) {
            rx_queue[i]->n = uint16_t(queued[i].size());
            std::copy(queued[i].begin(), queued[i].end(), rx_queue[i]->bytes);
        }
        rx_qsize = uint16_t(queued.size());
        handed_up.clear();
        process_rx();
        EXPECT_EQ(handed_up, row.handed_up);
    }
}

// Frames decoded when every transition of the line is displaced at random.
// A transition may move by up to the jitter either way (symmetric) or only
// later (delay, like an interrupt that holds the receiver up). The receiver
// rounds each interval to whole bits, which absorbs up to half a bit
// (416 us) of error in an interval: that is guaranteed for delays up to
// 400 us, but for symmetric jitter only up to 208 us, because two
// neighbouring transitions can move apart by twice the jitter.
TEST(PhysRx, JitterTolerance)
{
    struct row {
        int jitter_us;
        bool symmetric;
        // False means the result is only printed: with 300 us either way an interval can be wrong
        // by 600 us, beyond the half bit, so no number can be demanded.
        bool all_guaranteed;
    } rows[] = {
        {0, true, true},     {100, true, true},  {200, true, true},  {300, true, false},
        {400, true, false},  {200, false, true}, {400, false, true},
    };
    constexpr int N_FRAMES = 30;
    wire_setup();
    std::printf("jitter       frames decoded of %d\n", N_FRAMES);
    for (const row &r : rows) {
        // A fixed seed per row keeps runs repeatable; the added 7 separates the two 200 us rows
        // (1400 and 1407).
        std::mt19937 rng(1200u + unsigned(r.jitter_us) + (r.symmetric ? 0u : 7u));
        std::vector<line_bytes> sent;
        // The start is 2 ms ahead, so a transition moved 400 us earlier still lies in the future
        // when the schedule begins.
        line_builder line(wire_now() + 2000000);
        line.flags(10);
        for (int i = 0; i < N_FRAMES; ++i) {
            sent.push_back(random_frame(rng, 8 + rng() % 40));
            line.bytes(sent.back());
            line.flags(2);
        }
        int64_t j = int64_t(r.jitter_us) * 1000;
        std::uniform_int_distribution<int64_t> move(r.symmetric ? -j : 0, j);
        for (uint64_t &t : line.transitions)
            t = uint64_t(int64_t(t) + move(rng));
        // The wire presents its list front to back and would hold up early times behind a later
        // one. At 400 us either way, neighbours one bit (about 832 us) apart still keep some 32
        // us.
        std::sort(line.transitions.begin(), line.transitions.end());
        wire_schedule(line.transitions, line.end_ns() + 2000000);

        std::vector<line_bytes> got = receive_while_carrier();
        // Counts the sent frames found anywhere in the result, each at most once, so a lost frame
        // does not make the later ones count as wrong.
        int decoded = 0;
        for (const line_bytes &f : sent)
            decoded += std::count(got.begin(), got.end(), f) > 0;
        std::printf("%s%3d us    %d\n", r.symmetric ? "+-" : "+ ", r.jitter_us, decoded);
        if (r.all_guaranteed) {
            EXPECT_EQ(decoded, N_FRAMES) << r.jitter_us << " us, symmetric " << r.symmetric;
        }
    }
}
