// Bit-level transmitter.
#include "phys/phys_tx.h"

#include "config/cfg_file.h"
#include "phys/kiss_modem.h"
#include "phys/timer.h"
#include "phys/tx_queue.h"
#include "platform/modem.h"
#include "platform/signals.h"

namespace {

// Ones in a row after which a zero is stuffed.
constexpr uint16_t MAX_ONES = 5;
// Flags that close a frame and open the next one.
constexpr uint16_t FRAME_END_FLAGS = 2;

} // namespace

uint16_t send_flags(uint16_t t, uint16_t count)
{
    const uint16_t port = cfg.tx_port;
    const uint8_t bit = cfg.tx_bit;
    // A stop request (SIGTERM, SIGHUP) cuts the key-up short: a station
    // with thousands of start flags ends within a flag, not minutes later.
    for (uint16_t i = 0; i < count && !host_stop_requested(); ++i) {
        transit(uint16_t(t - BIT_TIME), port, bit);
        t = uint16_t(t - BIT_TIME - SEVEN_BITS);
        transit(t, port, bit);
    }
    return t;
}

uint16_t send_frame_bits(uint16_t t, const rx_frame *frame)
{
    const uint16_t port = cfg.tx_port;
    const uint8_t bit = cfg.tx_bit;
    uint16_t ones = 0;  // one-bits sent since the last transition
    for (uint16_t i = 0; i < frame->n && !host_stop_requested(); ++i) {
        uint8_t byte = frame->bytes[i];
        for (int b = 0; b < 8; ++b, byte = uint8_t(byte >> 1)) {
            if (ones == MAX_ONES) {
                t = uint16_t(t - SIX_BITS);
                transit(t, port, bit);
                ones = 0;
            }
            if (byte & 1) {
                ++ones;
            } else {
                t = uint16_t(t - (ones + 1) * BIT_TIME);
                transit(t, port, bit);
                ones = 0;
            }
        }
    }
    if (ones == MAX_ONES) {
        t = uint16_t(t - SIX_BITS);
        transit(t, port, bit);
    } else {
        t = uint16_t(t - ones * BIT_TIME);
    }
    return t;
}

void transmit_tx_queue_contents()
{
    if (host_modem_kiss()) {
        kiss_transmit_tx_queue_contents();
        return;
    }
    const int sessions = cfg_n_sessions();
    for (int s = 0; s < sessions; ++s) {
        const tx_queue_record &q = tx_queue[s];
        if (q.count == 0)
            continue;
        keyup_starts(s);
        tx_key(s, 1);
        uint16_t t = timer();
        t = send_flags(t, uint16_t(cfg.tx_start_flags));
        for (uint16_t i = 0; i < q.count && !host_stop_requested(); ++i) {
            t = send_frame_bits(t, q.frames[i]);
            t = send_flags(t, FRAME_END_FLAGS);
        }
        tx_key(s, 0);
        // After a stop request PTT is off and the program ends; what was not
        // sent stays queued.
        if (host_stop_requested())
            return;
        release_sent_frames(s);
    }
}
