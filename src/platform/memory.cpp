// Memory budget accounting.
#include "platform/memory.h"

#include <cstdio>
#include <cstdlib>

#include "platform/host.h"

namespace {
uint64_t held = 0;
void (*out_of_memory_stop)() = nullptr;
}

uint32_t host_mem_free()
{
    if (held >= host.memory)
        return 0;
    uint64_t left = host.memory - held;
    return left > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(left);
}

void host_mem_hold(uint64_t bytes) { held += bytes; }
void host_mem_release(uint64_t bytes) { held = bytes > held ? 0 : held - bytes; }

void host_set_out_of_memory_stop(void (*stop)()) { out_of_memory_stop = stop; }

void host_out_of_memory()
{
    if (out_of_memory_stop)
        out_of_memory_stop();
    std::fputs("Fatal Error -- Out of Memory!\n", stderr);
    std::exit(255);
}
