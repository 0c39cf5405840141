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

// One receive run: the stamp of the last transition or time-out, the
// time-outs in a row, whether a flag has been seen since the last abort, and
// the slot being filled (null: the next call takes a fresh one), whose bits
// arrive least significant first. On a modem that replays the channel the
// run outlives the call that hands back in the middle of a key-up.
struct rx_run {
    uint16_t port;
    uint8_t bit;
    uint16_t last;
    uint16_t timeouts;
    bool in_frame;
    rx_frame *slot;
    uint16_t stored;  // frame bytes stored in the slot
    uint8_t shift;    // shift register
    uint8_t bits;     // bits in the shift register, 0 .. 7
};

// The run in progress, and whether there is one.
rx_run run{};
bool run_open = false;

// How long one call may hold the processor on a modem that replays the
// channel before it hands back to the keyboard (real time): keys then
// answer within a few tens of milliseconds whatever is being received.
constexpr uint64_t RX_HAND_BACK_NS = 20000000;

// How filling a slot ended.
enum class slot_end { FRAME_STORED, OVERFLOW, RUN_OVER, HANDED_BACK };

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
// overflows, the run is over (carrier gone, or too many time-outs) or, with
// `hand_back_at` set, that moment of real time has passed: then it hands
// back right after a transition or time-out, the slot and the run as they
// are, and the next call goes on from there.
inline slot_end fill_slot(rx_run &r, uint64_t hand_back_at)
{
    for (;;) {
        if (!receive_carrier_present())
            return slot_end::RUN_OVER;
        uint16_t deadline = uint16_t(r.last - RX_TIMEOUT);
        uint16_t c = waittrans(deadline, r.port, r.bit);
        if (c == deadline) {
            if (r.timeouts > MAX_TIMEOUTS)
                return slot_end::RUN_OVER;
            ++r.timeouts;
        } else {
            r.timeouts = 0;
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
        if (hand_back_at && host_monotonic_ns() >= hand_back_at)
            return slot_end::HANDED_BACK;
    }
}

// Ends the run: the receive indication goes off and the channel was last
// seen busy now.
void close_run()
{
    run_open = false;
    run.slot = nullptr;
    show_tx_rx_lights(0, 0, 0);
    rx_busy_tick = host_tick_count();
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
    run = rx_run{};
    run_open = false;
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
    if (!run_open) {
        run = rx_run{};
        run.port = cfg.rx_port;
        run.bit = cfg.rx_bit;
        run.last = timer();
        run_open = true;
    }
    VM_ASSERT(!run.slot || run.slot == rx_queue[rx_qsize]);
    show_tx_rx_lights(0, 0, 1);
    // A modem that replays the channel keeps what comes meanwhile intact
    // while the poll hands back to the main loop, so the call ends after
    // each frame and after a short while inside one; on real ports it lasts
    // the whole key-up.
    const bool replays = host_modem_replays();
    const uint64_t hand_back_at = replays ? host_monotonic_ns() + RX_HAND_BACK_NS : 0;

    for (;;) {
        if (!run.slot) {
            if (rx_qsize >= RX_QUEUE_FRAMES) {
                ++n_rx_queue_overflows;
                ++n_rx_total;
                break;
            }
            run.slot = rx_queue[rx_qsize];
            clear_slot(run);
        }
        slot_end end = fill_slot(run, hand_back_at);
        if (end == slot_end::RUN_OVER)
            break;
        if (end == slot_end::HANDED_BACK) {
            rx_busy_tick = host_tick_count();
            return rx_qsize;
        }
        run.slot = nullptr;
        if (end == slot_end::FRAME_STORED) {
            ++rx_qsize;
            // A stop request ends the call between frames, so that a long
            // reception cannot hold the program's end.
            if (replays || host_stop_requested()) {
                rx_busy_tick = host_tick_count();
                return rx_qsize;
            }
        }
    }

    close_run();
    return rx_qsize;
}

bool rx_run_goes_on() { return run_open; }

void end_rx_run()
{
    if (run_open)
        close_run();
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
