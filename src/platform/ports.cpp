// PC port space: timer and speaker emulation, everything else to the modem backend.
#include "platform/ports.h"

#include "platform/clock.h"

speaker_state speaker;

namespace {

const port_backend *backend = nullptr;
void (*speaker_hook)() = nullptr;

// Counter 0 latch: a command with counter 0 and access 00 latches the count;
// the next two reads of port 40h return its low, then high byte.
uint16_t latched_count = 0;
bool latch_full = false;
bool latch_high_next = false;

// Counter 2 load: after a command for counter 2 (lobyte/hibyte access) the
// next two writes to port 42h are the divisor's low and high byte.
bool counter2_high_next = false;


// Counter 0 as the backend's clock has it.
uint16_t counter0_now()
{
    if (backend && backend->now_ns)
        return host_timer_count_at(backend->now_ns());
    return host_timer_count();
}

void set_gate(uint8_t bits)
{
    bool was = speaker_sounding();
    speaker.gate_bits = bits & 0x03;
    if (!was && speaker_sounding()) {
        ++speaker.n_starts;
        if (speaker_hook)
            speaker_hook();
    }
}

} // namespace

bool speaker_sounding() { return (speaker.gate_bits & 0x03) == 0x03; }

uint32_t speaker_frequency()
{
    if (!speaker_sounding())
        return 0;
    uint32_t div = speaker.divisor ? speaker.divisor : 65536u;
    return 1193180u / div;
}

void set_speaker_start_hook(void (*hook)()) { speaker_hook = hook; }
void set_port_backend(const port_backend *b) { backend = b; }

uint8_t inportb(uint16_t port)
{
    switch (port) {
    case PIT_COUNTER0_PORT: {
        if (!latch_full) {
            latched_count = counter0_now();
            latch_full = true;
            latch_high_next = false;
        }
        if (!latch_high_next) {
            latch_high_next = true;
            return uint8_t(latched_count & 0xFF);
        }
        latch_full = false;
        latch_high_next = false;
        return uint8_t(latched_count >> 8);
    }
    case SPEAKER_PORT:
        return speaker.gate_bits;
    case PIT_COUNTER2_PORT:
    case PIT_COMMAND_PORT:
        return 0xFF;
    default:
        break;
    }
    uint8_t value = 0xFF;
    if (backend && backend->read && backend->read(port, &value))
        return value;
    return 0xFF;
}

void outportb(uint16_t port, uint8_t value)
{
    switch (port) {
    case PIT_COMMAND_PORT:
        if ((value & 0xC0) == 0x00 && (value & 0x30) == 0x00) {
            latched_count = counter0_now();
            latch_full = true;
            latch_high_next = false;
        } else if ((value & 0xC0) == 0x80) {
            counter2_high_next = false;
        }
        return;
    case PIT_COUNTER2_PORT:
        if (!counter2_high_next) {
            speaker.divisor = uint16_t((speaker.divisor & 0xFF00) | value);
            counter2_high_next = true;
        } else {
            speaker.divisor = uint16_t((speaker.divisor & 0x00FF) | (value << 8));
            counter2_high_next = false;
        }
        return;
    case SPEAKER_PORT:
        set_gate(value);
        return;
    case PIT_COUNTER0_PORT:
        return;
    default:
        break;
    }
    if (backend && backend->write)
        backend->write(port, value);
}
