// Port bit I/O and timing: the primitives the bit-level receiver and
// transmitter are built from.
//
// Time is the count of interval-timer counter 0 (2 386 364 counts per
// second, counting down, wrapping every 65 536 counts). A stamp t has been
// passed when (count - t), taken as signed 16 bits, is negative; every wait
// here is shorter than 32 768 counts, so that test holds across the wrap.
// Waits always run against absolute stamps computed from the previous
// stamp, so a late action does not shift the ones after it. The modem's
// port bits and their polarities come from `cfg`; every write is a
// read-modify-write of the one bit.
#pragma once
#include <cstdint>

#include "platform/ports.h"

// Counts of counter 0 per bit at 1200 bit/s (833.07 us).
constexpr uint16_t BIT_TIME = 1988;
// Rounding term when counting bits between two transitions.
constexpr uint16_t HALF_BIT_TIME = 994;
// Eight bit times: one HDLC flag.
constexpr uint16_t FLAG_TIME = 8 * BIT_TIME;
constexpr uint16_t SEVEN_BITS = 7 * BIT_TIME;
constexpr uint16_t SIX_BITS = 6 * BIT_TIME;
// Longest wait for a receive transition, just over ten bit times.
constexpr uint16_t RX_TIMEOUT = 20000;

// Latches counter 0 and reads the latched count, low byte first.
inline uint16_t timer()
{
    outportb(PIT_COMMAND_PORT, 0x00);
    uint8_t low = inportb(PIT_COUNTER0_PORT);
    uint8_t high = inportb(PIT_COUNTER0_PORT);
    return uint16_t(low | (high << 8));
}

// True once the count `now` has passed the stamp `t`.
inline bool count_passed(uint16_t now, uint16_t t)
{
    return int16_t(uint16_t(now - t)) < 0;
}

// Waits until the count has passed t, toggles the masked bits of the port
// and returns the count read right after the write.
uint16_t transit(uint16_t t, uint16_t port, uint8_t mask);

// Waits for the masked bits of the port to change: returns the count read
// right after the read that saw the change, or the deadline itself once
// the count has passed it.
uint16_t waittrans(uint16_t deadline, uint16_t port, uint8_t mask);

// Keys (on = 1) or unkeys the transmitter and shows the TX indication.
void tx_key(int session, int on);

// 1 when the carrier-detect bit is at its configured active level.
uint16_t receive_carrier_present();

// The one start-up write of `init_value` to `init_port`.
void write_init_port();
