// Host clocks: counter, ticks and the fake clock.
#include "platform/clock.h"

#include <gtest/gtest.h>

TEST(Clock, CounterRunsDownAt2386364PerSecond)
{
    fake_clock_enable(0);
    EXPECT_EQ(host_timer_count(), 0);
    // The fraction is dropped, so two whole counts down from 0 read 65534.
    fake_clock_set_ns(1000);            // 2.386 counts
    EXPECT_EQ(host_timer_count(), uint16_t(-2));
    fake_clock_set_ns(1000000000ull);   // 2 386 364 counts = 36 * 65536 + 27068
    EXPECT_EQ(host_timer_count(), uint16_t(0 - 27068));
    // Far from zero the 64-bit arithmetic must not overflow.
    fake_clock_set_ns(30ull * 24 * 3600 * 1000000000ull);
    // Whole seconds times the rate is about 6.2e12 and fits; nanoseconds times the rate would be
    // about 6.2e21, past 64 bits.
    uint64_t counts = 30ull * 24 * 3600 * 2386364ull;
    EXPECT_EQ(host_timer_count(), uint16_t(0 - uint32_t(counts & 0xFFFF)));
}

TEST(Clock, TicksStartAtOneAndAdvanceByExactSteps)
{
    // Ticks count from the moment the clock is enabled, so starting at 5 s still gives 1.
    fake_clock_enable(5000000000ull);
    EXPECT_EQ(host_tick_count(), 1u);
    fake_clock_advance_ticks(1);
    EXPECT_EQ(host_tick_count(), 2u);
    fake_clock_advance_ticks(10800);
    EXPECT_EQ(host_tick_count(), 10802u);
    fake_clock_advance_ns(1000000000ull);  // 18.2065 ticks per second
    EXPECT_EQ(host_tick_count(), 10820u);
    // 10801 ticks last about 593.25 s and the added second makes 594.25, so both sides truncate to
    // 594.
    EXPECT_EQ(host_run_time_ms() / 1000, (10801 * 65536ull / 1193182 + 1));
}

TEST(Clock, StepPerReadMakesBusyWaitsProgress)
{
    fake_clock_enable(0, 1000);
    uint64_t a = host_monotonic_ns();
    uint64_t b = host_monotonic_ns();
    EXPECT_EQ(b - a, 1000u);
}
