// Host clocks: the PC's fine counter, the tick count, calendar time and run
// time, all derived from one monotonic nanosecond source.
//
// The rest of the program sees the PC's time bases only (counter 0 through the
// timer ports, the tick count); this module is the one place that knows where
// the nanoseconds come from. Tests switch to a fake clock: virtual time that
// the test sets or steps, optionally advancing by a fixed amount at each read
// so that busy-wait loops make progress.
#pragma once
#include <cstdint>
#include <ctime>

// Counts of counter 0 per second (mode 3 decrements by two at 1 193 182 Hz).
constexpr uint64_t PIT_COUNTS_PER_SECOND = 2386364;
// Input clock of the interval timer; one tick is 65 536 input clocks.
constexpr uint64_t PIT_INPUT_HZ = 1193182;

// Settings in seconds become tick counts by this factor (18.2 ticks a second).
constexpr uint32_t TICKS_PER_SECOND = 18;

// Monotonic nanoseconds: CLOCK_MONOTONIC, or the fake clock when enabled.
uint64_t host_monotonic_ns();

// Counter 0 as the PC reads it: -floor(ns * 2386364 / 1e9) mod 65536.
uint16_t host_timer_count();
// Same conversion for a given nanosecond stamp.
uint16_t host_timer_count_at(uint64_t ns);

// Ticks since program start (18.2065 per second), the first tick being 1.
uint32_t host_tick_count();
// Milliseconds since program start.
uint32_t host_run_time_ms();
// Calendar time in seconds since 1970 (the fake clock starts it at a fixed date).
std::time_t host_calendar_time();

// Marks now as program start for the tick count and run time.
void host_clock_start();

// Fake clock for tests. `ns_per_read` is added to virtual time after every
// reading of it (0 freezes time between explicit steps).
void fake_clock_enable(uint64_t start_ns = 1000000000ull, uint64_t ns_per_read = 0);
void fake_clock_disable();
bool fake_clock_enabled();
void fake_clock_set_ns(uint64_t ns);
void fake_clock_advance_ns(uint64_t ns);
// Advances virtual time by exactly that many ticks of the tick count.
void fake_clock_advance_ticks(uint32_t ticks);
void fake_clock_set_step(uint64_t ns_per_read);
