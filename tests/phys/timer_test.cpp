// Port bit timing primitives: waits across the counter wrap, the time-out
// stamp, PTT and carrier-detect polarities.
#include <gtest/gtest.h>

#include "phys/modem_wire.h"
#include "phys/timer.h"

namespace {

// Moves the fake clock forward to the first moment counter 0 reads `count`.
void set_count(uint16_t count)
{
    uint64_t now = wire_now();
    // Whole seconds and the remainder are converted apart, because multiplying the full nanosecond
    // time by the count rate would overflow 64 bits once the clock is far enough along.
    uint64_t counts = now / 1000000000ull * PIT_COUNTS_PER_SECOND +
                      now % 1000000000ull * PIT_COUNTS_PER_SECOND / 1000000000ull;
    // Counter 0 runs down, so it reads `count` once the elapsed counts equal minus `count` modulo
    // 65536. The outer cast keeps the step between 0 and 65535: for count 200 the low word must
    // become 65336, so from 65400 the step is 65472, through the next wrap.
    counts += uint16_t(uint16_t(0u - count) - uint16_t(counts & 0xFFFF));
    // Rounds up, since a time rounded down could still fall in the previous count; the loop below
    // absorbs any rounding difference that is left.
    uint64_t ns = counts / PIT_COUNTS_PER_SECOND * 1000000000ull +
                  (counts % PIT_COUNTS_PER_SECOND * 1000000000ull + PIT_COUNTS_PER_SECOND - 1) /
                      PIT_COUNTS_PER_SECOND;
    while (host_timer_count_at(ns) != count)
        ++ns;
    fake_clock_set_ns(ns);
}

// Nanoseconds of `counts` counts of counter 0.
double counts_ns(uint32_t counts) { return double(counts) * 1e9 / double(PIT_COUNTS_PER_SECOND); }

} // namespace

TEST(PhysTimer, WaitsEndAtTheirStampAcrossTheWrap)
{
    struct row {
        const char *name;
        uint16_t start;  // count when the wait begins
        uint16_t wait;   // counts until the stamp
    } rows[] = {
        {"stamp just after the wrap from 0 to 65535", 200, 1000},
        {"stamp right at the wrap", 1000, 1001},
        {"no wrap", 60000, 1000},
        {"longest wait of the receiver, across the wrap", 5000, RX_TIMEOUT},
        {"near the 32768-count limit", 100, 32000},
    };
    wire_setup(500);
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        set_count(r.start);
        uint64_t begin = wire_now();
        size_t before = wire.events.size();
        // The stamp lies below the start and wraps as 16 bits: 200 - 1000 gives 64736, and 1000 -
        // 1001 gives 65535.
        transit(uint16_t(r.start - r.wait), WIRE_TX_PORT, WIRE_TX_BIT);
        ASSERT_EQ(wire.events.size(), before + 1);
        double late = double(wire.events.back().ns - begin) - counts_ns(r.wait);
        EXPECT_GE(late, 0.0) << "toggled before its stamp";
        EXPECT_LT(late, 5000.0) << "toggled late";

        // The first wait used up the counts, so the counter is put back to give waittrans the same
        // start and stamp.
        set_count(r.start);
        begin = wire_now();
        uint16_t deadline = uint16_t(r.start - r.wait);
        EXPECT_EQ(waittrans(deadline, WIRE_RX_PORT, WIRE_RX_BIT), deadline)
            << "a time-out returns the deadline itself";
        late = double(wire_now() - begin) - counts_ns(r.wait);
        EXPECT_GE(late, 0.0);
        EXPECT_LT(late, 5000.0);
    }
}

TEST(PhysTimer, WaittransStampsTheTransition)
{
    wire_setup(500);
    uint64_t now = wire_now();
    wire.rx_transitions = {now + 300000};  // 300 us from now
    uint16_t start = timer();
    uint16_t deadline = uint16_t(start - RX_TIMEOUT);
    uint16_t c = waittrans(deadline, WIRE_RX_PORT, WIRE_RX_BIT);
    EXPECT_NE(c, deadline);
    // On a down counter the elapsed counts are start minus c, and the cast keeps that right when
    // the counter wraps in between.
    double seen_after = counts_ns(uint16_t(start - c));
    EXPECT_GE(seen_after, 300000.0);
    EXPECT_LT(seen_after, 305000.0);

    // A change of another bit of the port is not a transition.
    wire.rx_transitions.clear();
    wire.rx_next = 0;
    // The carrier bit changes 100 us into a wait of 2000 counts, roughly 838 us, so the change
    // falls before the deadline.
    wire.carrier_on_ns = wire_now() + 100000;
    wire.carrier_off_ns = UINT64_MAX;
    start = timer();
    deadline = uint16_t(start - 2000);
    EXPECT_EQ(waittrans(deadline, WIRE_RX_PORT, WIRE_RX_BIT), deadline);
}

TEST(PhysTimer, PttPolarityKeepsTheOtherBits)
{
    // Only bit 0x02 may differ between before and after: keying sets it when active high and
    // clears it when active low.
    struct row {
        const char *name;
        uint16_t active_high;
        int on;
        uint8_t before;
        uint8_t after;
    } rows[] = {
        {"active high, key", 1, 1, 0xA5, 0xA7},
        {"active high, unkey", 1, 0, 0xFF, 0xFD},
        {"active low, key clears the bit", 0, 1, 0xA7, 0xA5},
        {"active low, unkey sets the bit", 0, 0, 0x58, 0x5A},
        {"already keyed stays keyed", 1, 1, 0x02, 0x02},
    };
    wire_setup();
    for (const row &r : rows) {
        cfg.ptt_active_high = r.active_high;
        wire.tx_port_value = r.before;
        tx_key(1, r.on);
        EXPECT_EQ(wire.tx_port_value, r.after) << r.name;
    }
}

TEST(PhysTimer, CarrierPolarity)
{
    // Carrier is present exactly when the level of the bit equals active_high, so 1 with set and 0
    // with clear both give 1.
    struct row {
        const char *name;
        uint16_t active_high;
        bool cd_bit_set;
        uint16_t present;
    } rows[] = {
        {"active high, bit set", 1, true, 1},
        {"active high, bit clear", 1, false, 0},
        {"active low, bit clear means carrier", 0, false, 1},
        {"active low, bit set means none", 0, true, 0},
    };
    wire_setup();
    for (const row &r : rows) {
        cfg.cd_active_high = r.active_high;
        wire.cd_level_forced = r.cd_bit_set;
        EXPECT_EQ(receive_carrier_present(), r.present) << r.name;
    }
}
