// Bounded waits for the tests and the benchmarks that drive real processes.
//
// A wait ends as soon as what it waits for is there, so its bound costs
// nothing when things go fast: the bounds are set for the slowest machine
// the tests run on (two cores, busy with builds), where a process may be
// left without a processor for a second or more, and a frame that a
// preempted transmitter spoilt on the simulated channel comes again only
// after T1 (8 s a hop).
#pragma once
#include <functional>

// A program's answer to a key, a screen it draws, a file it writes.
constexpr int ANSWER_WAIT_MS = 30000;
// What crosses the simulated channel: frames, their answers, a connection.
constexpr int AIR_WAIT_MS = 90000;

// Sleeps the caller for `ms` milliseconds.
void pause_ms(int ms);

// Asks `done` every `step_ms` until it says true or `timeout_ms` have
// passed on the clock; true when it did.
bool wait_until(const std::function<bool()> &done, int timeout_ms, int step_ms = 50);
