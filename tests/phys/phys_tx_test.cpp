// The bit-level transmitter on the wire: stuffing and NRZI, the key-ups of
// a transmission, and a loopback through the receiver.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <random>

#include "phys/modem_wire.h"
#include "phys/phys_tx.h"
#include "phys/tx_queue.h"
#include "platform/signals.h"

namespace {

// Whole bit times between successive toggles, each toggle checked against
// the schedule of the first: stamps are absolute, so no error accumulates.
std::vector<int> toggle_intervals(const std::vector<uint64_t> &toggles)
{
    std::vector<int> bits;
    double elapsed_bits = 0;
    for (size_t i = 1; i < toggles.size(); ++i) {
        double gap = double(toggles[i] - toggles[i - 1]) / BIT_NS;
        bits.push_back(int(std::lround(gap)));
        elapsed_bits += bits.back();
        // Rounding each gap would hide a slow drift, so the sum is checked too. If every toggle
        // added 2 us, the gaps would still round correctly, but the eleventh would be 22 us off
        // and fail.
        double off_ns = double(toggles[i] - toggles[0]) - elapsed_bits * BIT_NS;
        EXPECT_LT(std::abs(off_ns), 20000.0) << "toggle " << i << " off its schedule";
    }
    return bits;
}

rx_frame *frame_of(const line_bytes &bytes)
{
    // The caller owns the buffer: it either frees it or hands it over with add_to_tx_queue.
    rx_frame *f = new_frame_buffer();
    f->n = uint16_t(bytes.size());
    std::memcpy(f->bytes, bytes.data(), bytes.size());
    return f;
}

// A frame as the link layer queues it: payload and two bytes for the FCS.
rx_frame *queued_frame(const line_bytes &payload)
{
    line_bytes with_fcs = payload;
    // The two added bytes are zero and only reserve room; n counts them from the start, as
    // check_and_set_crc expects.
    with_fcs.resize(payload.size() + 2);
    return frame_of(with_fcs);
}

// What the queue sends for a payload: the bytes and their FCS.
line_bytes on_air(const line_bytes &payload)
{
    rx_frame *f = queued_frame(payload);
    // Overwrites the two reserved bytes with the computed FCS. The result is not looked at,
    // because the placeholder is not meant to match.
    check_and_set_crc(f);
    line_bytes b(f->bytes, f->bytes + f->n);
    free_frame_buffer(f);
    return b;
}

} // namespace

TEST(PhysTx, StuffingAndNrzi)
{
    // Intervals in bit times from the opening flag's first toggle: the
    // flag (7), the frame, the closing flag's leading zero and its 7.
    struct row {
        const char *name;
        line_bytes bytes;
        // Example 7Eh, sent as 0 11111 (0) 1 0: after the flag's 7 comes 1 to the first zero, 6 to
        // the stuffed zero, 2 to the last zero, 1 to the closing flag, then its 7.
        std::vector<int> intervals;
    } rows[] = {
        {"FFh 01h: the run of ones counts across the byte boundary", {0xFF, 0x01},
         {7, 6, 5, 1, 1, 1, 1, 1, 1, 1, 7}},
        {"five ones at the end get a stuffed zero", {0xF8}, {7, 1, 1, 1, 6, 1, 7}},
        {"a zero right after five ones follows the stuffed zero", {0x1F, 0x00},
         {7, 6, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 7}},
        {"a flag pattern in the data is stuffed", {0x7E}, {7, 1, 6, 2, 1, 7}},
        {"trailing ones end at the start of the last one", {0xF0}, {7, 1, 1, 1, 1, 5, 7}},
        {"eight zeros are eight toggles", {0x00}, {7, 1, 1, 1, 1, 1, 1, 1, 1, 1, 7}},
    };
    wire_setup();
    for (const row &r : rows) {
        // Events pile up over the rows, so only toggles from this index on belong to the row.
        size_t from = wire.events.size();
        rx_frame *f = frame_of(r.bytes);
        // Each call returns the time at which the next one goes on. Passing t along keeps flag,
        // frame and flag on one schedule; reading the timer anew would put a gap at each joint.
        uint16_t t = send_flags(timer(), 1);
        t = send_frame_bits(t, f);
        send_flags(t, 1);
        free_frame_buffer(f);
        EXPECT_EQ(toggle_intervals(wire_toggles(from)), r.intervals) << r.name;
    }
}

TEST(PhysTx, KeyUpsPerSession)
{
    const line_bytes a = {0x82, 0xA0, 0x03};
    const line_bytes b = {0x96, 0x68, 0xFF, 0xFF};
    const line_bytes c = {0x3F};
    struct row {
        const char *name;
        uint16_t n_sessions;
        uint16_t start_flags;
        std::vector<line_bytes> queued[TX_SESSIONS];
        std::vector<std::vector<line_bytes>> key_ups;  // frames heard per key-up
    };
    const std::vector<row> rows = {
        {"two frames: 2 flags, frame, 2 flags, frame, 2 flags", 1, 2, {{a, b}, {}, {}, {}}, {{a, b}}},
        {"sessions 0 and 2: two key-ups, session 0 first", 4, 3, {{a}, {}, {b, c}, {}}, {{a}, {b, c}}},
        {"all queues empty: nothing keyed", 4, 50, {{}, {}, {}, {}}, {}},
        {"a session beyond n_sessions is not served", 2, 2, {{}, {c}, {}, {a}}, {{c}}},
    };
    wire_setup();
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        // All sessions are cleared, not just the first n_sessions, since a session that is not
        // served keeps its frames after a transmission.
        for (int s = 0; s < TX_SESSIONS; ++s) {
            release_sent_frames(s);
            for (const line_bytes &p : r.queued[s])
                ASSERT_EQ(add_to_tx_queue(s, queued_frame(p)), 1);
        }
        cfg.n_sessions = r.n_sessions;
        cfg.tx_start_flags = r.start_flags;
        uint32_t sent_before = n_tx_frames;
        wire.events.clear();
        transmit_tx_queue_contents();

        // Split the wire into key-ups.
        std::vector<std::pair<size_t, size_t>> spans;
        for (size_t i = 0; i < wire.events.size(); ++i) {
            // A key-up starts with the event count as its end, meaning "not yet off"; the matching
            // PTT-off event replaces it, and the ASSERT_LT below catches one that never came.
            if (wire.events[i].kind == WIRE_PTT_ON)
                spans.push_back({i, wire.events.size()});
            else if (wire.events[i].kind == WIRE_PTT_OFF && !spans.empty())
                spans.back().second = i;
        }
        // Must stop the test on a mismatch, because the loop below uses k as an index into
        // r.key_ups.
        ASSERT_EQ(spans.size(), r.key_ups.size());
        size_t frames_sent = 0;
        for (size_t k = 0; k < spans.size(); ++k) {
            const auto [on, off] = spans[k];
            ASSERT_LT(off, wire.events.size()) << "PTT goes off";
            std::vector<uint64_t> toggles = wire_toggles(on, off);
            ASSERT_FALSE(toggles.empty());
            double lead_bits = double(toggles.front() - wire.events[on].ns) / BIT_NS;
            EXPECT_NEAR(lead_bits, 1.0, 0.03) << "first flag one bit after PTT on";
            EXPECT_LT(wire.events[off].ns - toggles.back(), 20000u) << "PTT off right after the last flag";

            std::vector<int> bits = toggle_intervals(toggles);
            size_t frames = r.key_ups[k].size();
            // A gap of 7 can only be a flag: in stuffed data the longest gap is 6, five ones and
            // the stuffed zero. Two start flags and two frames give 2 + 4 = 6 of them.
            EXPECT_EQ(std::count(bits.begin(), bits.end(), 7), long(r.start_flags + 2 * frames))
                << "opening flags, then two after each frame";
            // N flags make 2N toggles and so 2N - 1 gaps, alternating 7 inside a flag and 1 to the
            // next; for two flags that is 7, 1, 7.
            for (size_t f = 0; f + 1 < 2 * size_t(r.start_flags) && f < bits.size(); ++f)
                EXPECT_EQ(bits[f], f % 2 ? 1 : 7) << "opening flags back to back";
            ASSERT_GE(bits.size(), 3u);
            EXPECT_EQ(std::vector<int>(bits.end() - 3, bits.end()), (std::vector<int>{7, 1, 7}));

            std::vector<line_bytes> expected;
            for (const line_bytes &p : r.key_ups[k])
                expected.push_back(on_air(p));
            EXPECT_EQ(replay_to_receiver(toggles), expected) << "key-up " << k;
            frames_sent += frames;
        }
        EXPECT_EQ(n_tx_frames - sent_before, frames_sent);
        // Only served sessions must be empty; in the last row session 3 still holds its frame.
        for (int s = 0; s < r.n_sessions; ++s)
            EXPECT_EQ(bytes_in_tx_queue(s), 0) << "session " << s;
    }
}

TEST(PhysTx, LoopbackGivesBackTheFrames)
{
    wire_setup();
    // Sessions 2 and 3 are not served, whatever they may hold, so only the frames queued here are
    // sent.
    cfg.n_sessions = 2;
    cfg.tx_start_flags = 20;
    std::mt19937 rng(1988);
    std::vector<line_bytes> sent;
    for (int i = 0; i < 24; ++i) {
        // Lengths from the extremes (the FCS alone, 400 bytes) and between.
        size_t len = i == 0 ? 0 : i == 1 ? 398 : rng() % 200;
        line_bytes p(len);
        for (uint8_t &byte : p)
            byte = uint8_t(rng());
        int session = i % 2;
        ASSERT_EQ(add_to_tx_queue(session, queued_frame(p)), 1);
        sent.push_back(on_air(p));
    }
    transmit_tx_queue_contents();

    std::vector<line_bytes> heard = replay_to_receiver(wire_toggles());
    std::vector<line_bytes> expected;
    // Frames were queued alternately but are sent one session after the other, so the order heard
    // is 0, 2, ... 22 and then 1, 3, ... 23.
    for (int session = 0; session < 2; ++session)
        for (size_t i = size_t(session); i < sent.size(); i += 2)
            expected.push_back(sent[i]);
    // Both key-ups replayed as one carrier: the receiver needs no gap.
    EXPECT_EQ(heard, expected);
    for (const line_bytes &f : heard) {
        rx_frame check{};
        check.n = uint16_t(f.size());
        std::memcpy(check.bytes, f.data(), f.size());
        // A result of 1 means the FCS received already matched the one computed.
        EXPECT_EQ(check_and_set_crc(&check), 1);
    }
}

// SIGTERM during a key-up of 65 535 start flags: the transmitter stops
// within a flag, PTT goes off, and the frame stays queued.
TEST(PhysTx, StopRequestEndsAKeyUpAtOnce)
{
    wire_setup();
    // Must come before the signal is raised: by default SIGTERM would end the test program itself.
    host_install_signal_handlers();
    cfg.n_sessions = 1;
    // At 8 bits a flag this would last about seven minutes of fake time, so a transmitter that
    // ignored the request would show far more toggles than allowed.
    cfg.tx_start_flags = 65535;
    release_sent_frames(0);
    ASSERT_EQ(add_to_tx_queue(0, queued_frame({0x82, 0xA0, 0x03})), 1);
    wire.events.clear();
    // The signal arrives during the flags: after the 1 000th toggle.
    static size_t toggles_seen;
    toggles_seen = 0;
    wire.on_toggle = [] {
        // std::raise returns only after the handler has run, so the request is in place before the
        // transmitter goes on from this toggle.
        if (++toggles_seen == 1000)
            std::raise(SIGTERM);
    };
    transmit_tx_queue_contents();
    wire.on_toggle = nullptr;
    size_t toggles = 0;
    bool ptt_off_last = !wire.events.empty() && wire.events.back().kind == WIRE_PTT_OFF;
    for (const wire_event &e : wire.events)
        toggles += e.kind == WIRE_TOGGLE;
    // A flag has two toggles, so the 1000th closes the 500th flag; the two extra allow for one
    // more flag.
    EXPECT_LE(toggles, 1002u) << "at most the flag under way is finished";
    EXPECT_TRUE(ptt_off_last) << "PTT off at the end";
    EXPECT_EQ(tx_queue[0].count, 1) << "the frame was not sent and stays queued";
}

namespace {

// The key-up hook of the transmitter tests: notes the session and how many
// key-ups had started by then, and marks the session's frames (first byte
// 0xA5, the check sequence again) as the link layer brings them up to date.
std::vector<std::pair<int, int>> hook_calls;

void marking_hook(int s)
{
    int keyed = 0;
    for (const wire_event &e : wire.events)
        keyed += e.kind == WIRE_PTT_ON;
    hook_calls.push_back({s, keyed});
    for (uint16_t i = 0; i < tx_queue[s].count; ++i) {
        tx_queue[s].frames[i]->bytes[0] = 0xA5;
        check_and_set_crc(tx_queue[s].frames[i]);
    }
}

} // namespace

// Each session's frames are brought up to date just before its key-up, not
// when they were queued: what goes on the air is what the hook left.
TEST(PhysTx, EachKeyUpStartsWithTheKeyUpHook)
{
    wire_setup();
    cfg.n_sessions = 2;
    cfg.tx_start_flags = 4;
    hook_calls.clear();
    set_keyup_hook(marking_hook);
    ASSERT_EQ(add_to_tx_queue(0, queued_frame({0x01, 0x02, 0x03})), 1);
    ASSERT_EQ(add_to_tx_queue(1, queued_frame({0x04, 0x05})), 1);
    transmit_tx_queue_contents();
    set_keyup_hook(nullptr);
    EXPECT_EQ(hook_calls, (std::vector<std::pair<int, int>>{{0, 0}, {1, 1}})) << "each before its own PTT";
    EXPECT_EQ(replay_to_receiver(wire_toggles()), (std::vector<line_bytes>{on_air({0xA5, 0x02, 0x03}), on_air({0xA5, 0x05})}));
}
