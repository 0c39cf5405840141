// Bit-level receiver and receive queue.
#include "phys/phys_rx.h"

#include <cstdlib>

#include "config/cfg_file.h"
#include "phys/timer.h"
#include "phys/tx_queue.h"
#include "phys/tx_rx_lights.h"
#include "platform/clock.h"
#include "platform/memory.h"
#include "platform/modem.h"
#include "platform/signals.h"
#include "util/vm_assert.h"

rx_frame *rx_queue[RX_QUEUE_FRAMES];
uint16_t rx_qsize = 0;

uint32_t n_rx_total = 0;
uint32_t n_rx_good = 0;
uint32_t n_rx_crc_errors = 0;
uint32_t n_rx_frame_errors = 0;
uint32_t n_rx_buf_overflows = 0;
uint32_t n_rx_queue_overflows = 0;
uint32_t rx_busy_tick = 0;

namespace {

// Bit times between two transitions that make a flag: a zero, six ones, a zero.
constexpr uint16_t FLAG_BITS = 7;
// Bit times that carry five ones and a stuffed zero, which is dropped.
constexpr uint16_t STUFFED_BITS = 6;
// Consecutive time-outs a run sits through before it gives up.
constexpr uint16_t MAX_TIMEOUTS = 256;

// What core registered at start-up (set_rx_frame_sink, set_bad_crc_notice).
void (*frame_sink)(rx_frame *frame) = nullptr;
void (*bad_crc_notice)() = nullptr;

// Hands one checked frame to the sink.
void pass_up(rx_frame *frame)
{
    if (frame_sink)
        frame_sink(frame);
}

// One receive run: the stamp of the last transition or time-out, whether a
// flag has been seen since the last abort, and the slot being filled, whose
// bits arrive least significant first.
struct rx_run {
    uint16_t port;
    uint8_t bit;
    uint16_t last;
    bool in_frame;
    rx_frame *slot;
    uint16_t stored;  // frame bytes stored in the slot
    uint8_t shift;    // shift register
    uint8_t bits;     // bits in the shift register, 0 .. 7
};

// How filling a slot ended.
enum class slot_end { FRAME_STORED, OVERFLOW, RUN_OVER };

// Empties the slot being filled.
inline void clear_slot(rx_run &r)
{
    r.stored = 0;
    r.shift = 0;
    r.bits = 0;
}

// Shifts one bit in; stores the byte once eight have arrived.
inline void shift_bit(rx_run &r, uint8_t bit)
{
    r.shift = uint8_t((r.shift >> 1) | (bit << 7));
    if (++r.bits == 8) {
        r.slot->bytes[r.stored++] = r.shift;
        r.shift = 0;
        r.bits = 0;
    }
}

// Times transitions into the slot until a frame is stored in it, it
// overflows, or the run is over (carrier gone, or too many time-outs).
inline slot_end fill_slot(rx_run &r)
{
    uint16_t timeouts = 0;
    clear_slot(r);
    for (;;) {
        if (!receive_carrier_present())
            return slot_end::RUN_OVER;
        uint16_t deadline = uint16_t(r.last - RX_TIMEOUT);
        uint16_t c = waittrans(deadline, r.port, r.bit);
        if (c == deadline) {
            if (timeouts > MAX_TIMEOUTS)
                return slot_end::RUN_OVER;
            ++timeouts;
        } else {
            timeouts = 0;
        }
        // Bit times since the previous transition, rounded.
        uint16_t k = uint16_t(uint16_t(uint16_t(r.last - c) + HALF_BIT_TIME) / BIT_TIME);
        r.last = c;

        if (k == FLAG_BITS) {
            if (r.in_frame && r.stored > 0) {
                // Only the flag's leading zero after the last whole byte:
                // complete. The closing flag also opens the next frame.
                if (r.bits == 1) {
                    r.slot->n = r.stored;
                    return slot_end::FRAME_STORED;
                }
                ++n_rx_frame_errors;
                ++n_rx_total;
            }
            r.in_frame = true;
            clear_slot(r);
        } else if (k == 0 || k > FLAG_BITS) {
            // A glitch, seven or more ones, or a time-out: abort.
            r.in_frame = false;
        } else {
            for (uint16_t i = 1; i < k; ++i)
                shift_bit(r, 1);
            if (k != STUFFED_BITS)
                shift_bit(r, 0);
            if (r.stored > RX_FRAME_MAX) {
                ++n_rx_buf_overflows;
                ++n_rx_total;
                r.in_frame = false;
                return slot_end::OVERFLOW;
            }
        }
    }
}

} // namespace

void set_rx_frame_sink(void (*sink)(rx_frame *frame)) { frame_sink = sink; }

void set_bad_crc_notice(void (*notice)()) { bad_crc_notice = notice; }

void free_receive_queues()
{
    for (uint16_t ix = 0; ix < RX_QUEUE_FRAMES; ++ix) {
        if (rx_queue[ix]) {
            std::free(rx_queue[ix]);
            host_mem_release(sizeof(rx_frame));
        }
        rx_queue[ix] = nullptr;
    }
    rx_qsize = 0;
}

void initialize_receive_queues()
{
    VM_ASSERT(!rx_qsize);
    VM_ASSERT(!rx_queue[0]);
    for (uint16_t ix = 0; ix < RX_QUEUE_FRAMES; ++ix) {
        VM_ASSERT(!rx_queue[ix]);
        rx_queue[ix] = static_cast<rx_frame *>(std::malloc(sizeof(rx_frame)));
        if (!rx_queue[ix])
            host_out_of_memory();
        host_mem_hold(sizeof(rx_frame));
    }
}

uint16_t rx_level1()
{
    rx_run r{};
    r.port = cfg.rx_port;
    r.bit = cfg.rx_bit;
    r.last = timer();
    show_tx_rx_lights(0, 0, 1);
    r.in_frame = false;
    // A modem that replays the channel keeps the next frame of the key-up
    // intact while the poll hands back to the main loop, so the run ends
    // with every frame there; on real ports it lasts the whole key-up.
    const bool frame_by_frame = host_modem_replays();

    for (;;) {
        if (rx_qsize >= RX_QUEUE_FRAMES) {
            ++n_rx_queue_overflows;
            ++n_rx_total;
            break;
        }
        r.slot = rx_queue[rx_qsize];
        slot_end end = fill_slot(r);
        if (end == slot_end::RUN_OVER)
            break;
        if (end == slot_end::FRAME_STORED) {
            ++rx_qsize;
            // A stop request ends the run between frames, so that a long
            // reception cannot hold the program's end.
            if (frame_by_frame || host_stop_requested())
                break;
        }
    }

    show_tx_rx_lights(0, 0, 0);
    rx_busy_tick = host_tick_count();
    return rx_qsize;
}

void process_rx()
{
    if (rx_qsize == 0)
        return;
    for (uint16_t i = 0; i < rx_qsize; ++i) {
        rx_frame *frame = rx_queue[i];
        if (frame->n >= 2 && check_and_set_crc(frame)) {
            ++n_rx_good;
            ++n_rx_total;
            pass_up(frame);
            continue;
        }
        ++n_rx_crc_errors;
        ++n_rx_total;
        if (cfg.accept_crc_errors) {
            if (bad_crc_notice)
                bad_crc_notice();
            pass_up(frame);
        }
    }
    rx_qsize = 0;
}
