// PC I/O port space as the program sees it.
//
// The interval timer (ports 40h-43h) and the speaker gate (61h) are emulated
// here: counter 0 reads the host clock through a latch, counter 2 and the gate
// drive the speaker state. Every other address goes to the modem backend that
// the host settings chose (simulated channel or real devices); an address that
// no backend serves reads 0xFF and ignores writes.
#pragma once
#include <cstdint>

// The interval timer's and the speaker's ports, as on the PC.
constexpr uint16_t PIT_COUNTER0_PORT = 0x40;
constexpr uint16_t PIT_COUNTER2_PORT = 0x42;
constexpr uint16_t PIT_COMMAND_PORT = 0x43;
constexpr uint16_t SPEAKER_PORT = 0x61;
// Command byte: counter 2, low byte then high byte, mode 3 (square wave), binary.
constexpr uint8_t PIT_COUNTER2_SQUARE_WAVE = 0xB6;
// Speaker gate (bit 0) and speaker data (bit 1) of port 61h.
constexpr uint8_t SPEAKER_GATE_BITS = 0x03;

uint8_t inportb(uint16_t port);
void outportb(uint16_t port, uint8_t value);

// A modem backend answers the port addresses it owns.
struct port_backend {
    // Returns 1 and sets *value when the backend owns the address.
    int (*read)(uint16_t port, uint8_t *value);
    // Returns 1 when the backend owns the address.
    int (*write)(uint16_t port, uint8_t value);
    // Monotonic nanoseconds for a counter-0 latch (nullptr: the host clock).
    // The simulated channel answers with the time of what it last let the
    // receiver hear, so a receiver that was held up replays with true timing.
    uint64_t (*now_ns)() = nullptr;
};

// Installs the backend behind every non-timer address (nullptr: none).
void set_port_backend(const port_backend *backend);

// Speaker state as the timer and gate ports left it.
struct speaker_state {
    uint16_t divisor;   // counter 2 reload value, 0 meaning 65 536
    uint8_t gate_bits;  // bits 0 (gate) and 1 (data) of port 61h
    uint32_t n_starts;  // times the speaker went from silent to sounding
};
extern speaker_state speaker;

// True while counter 2 drives the speaker (both gate bits set).
bool speaker_sounding();
// Frequency in hertz while sounding, else 0.
uint32_t speaker_frequency();

// Called whenever the speaker starts sounding; the terminal rings its bell.
void set_speaker_start_hook(void (*hook)());
