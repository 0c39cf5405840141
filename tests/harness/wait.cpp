// Bounded waits against the monotonic clock.
#include "harness/wait.h"

#include <chrono>
#include <thread>

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool wait_until(const std::function<bool()> &done, int timeout_ms, int step_ms)
{
    // The bound is time on the clock, not a count of steps: a step that
    // takes long on a busy machine does not stretch it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        pause_ms(step_ms);
    }
}
