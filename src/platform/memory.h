// Memory budget of the host.
//
// The PC had one figure for the largest free block; here the budget comes from
// the `memory` host setting, less what the program holds in long-lived
// allocations (scroll-back, logs, buffers). Modules that hold such memory
// report it with host_mem_hold and host_mem_release, so the figure is cheap,
// bounded, and the same on every machine.
#pragma once
#include <cstdint>

// Budget less what is held, never below 0, capped at 32 bits.
uint32_t host_mem_free();
void host_mem_hold(uint64_t bytes);
void host_mem_release(uint64_t bytes);

// Where a failed allocation stops the program: the display side registers
// its fatal notice at start-up (it shows the notice and ends the program);
// without one the notice goes to standard error and the program ends with
// status 255.
void host_set_out_of_memory_stop(void (*stop)());
[[noreturn]] void host_out_of_memory();
