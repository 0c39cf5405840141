// Host clocks: monotonic nanoseconds turned into the PC's counter and ticks.
#include "platform/clock.h"

#include <time.h>

namespace {

bool fake_active = false;
uint64_t fake_now_ns = 0;
uint64_t fake_step_ns = 0;
uint64_t start_ns = 0;
bool started = false;

// Calendar time the fake clock reports at its start: 2026-01-01 00:00:00 UTC.
constexpr std::time_t FAKE_EPOCH = 1767225600;

uint64_t real_monotonic_ns()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

// floor(ns * rate / 1e9) without overflowing 64 bits.
uint64_t scale_ns(uint64_t ns, uint64_t rate)
{
    uint64_t sec = ns / 1000000000ull;
    uint64_t rem = ns % 1000000000ull;
    return sec * rate + rem * rate / 1000000000ull;
}

uint64_t since_start_ns(uint64_t now)
{
    if (!started) {
        start_ns = now;
        started = true;
    }
    return now >= start_ns ? now - start_ns : 0;
}

} // namespace

uint64_t host_monotonic_ns()
{
    if (fake_active) {
        uint64_t now = fake_now_ns;
        fake_now_ns += fake_step_ns;
        return now;
    }
    return real_monotonic_ns();
}

uint16_t host_timer_count_at(uint64_t ns)
{
    return uint16_t(0u - uint32_t(scale_ns(ns, PIT_COUNTS_PER_SECOND) & 0xFFFF));
}

uint16_t host_timer_count()
{
    return host_timer_count_at(host_monotonic_ns());
}

uint32_t host_tick_count()
{
    uint64_t elapsed = since_start_ns(host_monotonic_ns());
    return uint32_t(1 + scale_ns(elapsed, PIT_INPUT_HZ) / 65536);
}

uint32_t host_run_time_ms()
{
    return uint32_t(since_start_ns(host_monotonic_ns()) / 1000000ull);
}

std::time_t host_calendar_time()
{
    if (fake_active)
        return FAKE_EPOCH + std::time_t(since_start_ns(fake_now_ns) / 1000000000ull);
    return std::time(nullptr);
}

void host_clock_start()
{
    start_ns = fake_active ? fake_now_ns : real_monotonic_ns();
    started = true;
}

void fake_clock_enable(uint64_t start, uint64_t ns_per_read)
{
    fake_active = true;
    fake_now_ns = start;
    fake_step_ns = ns_per_read;
    start_ns = start;
    started = true;
}

void fake_clock_disable()
{
    fake_active = false;
    started = false;
}

bool fake_clock_enabled() { return fake_active; }
void fake_clock_set_ns(uint64_t ns) { fake_now_ns = ns; }
void fake_clock_advance_ns(uint64_t ns) { fake_now_ns += ns; }
void fake_clock_set_step(uint64_t ns_per_read) { fake_step_ns = ns_per_read; }

void fake_clock_advance_ticks(uint32_t ticks)
{
    // Step to the first nanosecond of the tick `ticks` later, so that the
    // tick count rises by exactly `ticks` whatever the phase within a tick.
    uint64_t elapsed = fake_now_ns - start_ns;
    uint64_t now_tick = scale_ns(elapsed, PIT_INPUT_HZ) / 65536;
    uint64_t target = now_tick + ticks;
    // Smallest ns with floor(ns * 1193182 / 1e9 / 65536) >= target.
    uint64_t clocks = target * 65536u;
    uint64_t ns = clocks / PIT_INPUT_HZ * 1000000000ull +
                  ((clocks % PIT_INPUT_HZ) * 1000000000ull + PIT_INPUT_HZ - 1) / PIT_INPUT_HZ;
    while (scale_ns(ns, PIT_INPUT_HZ) / 65536 < target)
        ++ns;
    fake_now_ns = start_ns + ns;
}
