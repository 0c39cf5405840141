// The bit-level receiver and the receive queue.
//
// While carrier detect is on, the poll hands the processor to rx_level1,
// which times every transition of the receive bit, decodes NRZI from the
// spacing of transitions alone (a transition is a zero, every bit time
// without one is a one), finds flags and aborts, drops stuffed zeros and
// stores each complete frame in the next slot of rx_queue. The FCS check
// and the hand-over to the frame sink (process_rx) wait until the run has
// ended, so that no time is lost between bits. The 50 buffers are allocated
// once at start-up and reused by every poll pass; the queue is empty
// between passes, while a frame half received stays in its slot.
//
// This floor calls nothing above it: core registers the sink at start-up
// (the link layer's frame reception) and the notice that marks a frame
// with a bad check sequence (shown by the display). Until then frames are
// checked and counted, and go nowhere.
#pragma once
#include <cstdint>

#include "phys/rx_frame.h"

constexpr uint16_t RX_QUEUE_FRAMES = 50;

// Receive buffers; slots 0 .. rx_qsize - 1 hold complete frames.
extern rx_frame *rx_queue[RX_QUEUE_FRAMES];
extern uint16_t rx_qsize;

// Statistics, only ever incremented. n_rx_total counts every frame event.
extern uint32_t n_rx_total;
extern uint32_t n_rx_good;
extern uint32_t n_rx_crc_errors;
extern uint32_t n_rx_frame_errors;
extern uint32_t n_rx_buf_overflows;
extern uint32_t n_rx_queue_overflows;
// Host tick at the end of the last receive run (0 before the first): the
// last time the channel was seen busy. The link layer holds its
// acknowledgement timers over such spells.
extern uint32_t rx_busy_tick;

// Where checked frames go; the buffer stays the receive queue's (null:
// nowhere).
void set_rx_frame_sink(void (*sink)(rx_frame *frame));
// Runs before a frame with a bad check sequence goes to the sink, which
// happens only with `accept_crc_errors` (null: no notice).
void set_bad_crc_notice(void (*notice)());

// Allocates the 50 receive buffers once; host_out_of_memory on failure.
void initialize_receive_queues();
// Gives the buffers back: no frame queued, none to receive into.
void free_receive_queues();

// Receives while the carrier is on; returns rx_qsize. On real ports one
// call is the whole key-up. On a modem that replays the channel
// (host_modem_replays) the call hands back after each frame and, inside a
// frame, after 20 ms of real time, so that the poll can hand back to the
// keyboard; the run keeps its state and the next call goes on with it.
uint16_t rx_level1();
// True while a run goes on at the next call (rx_level1 handed back with
// the carrier on).
bool rx_run_goes_on();
// The carrier was found off while a run went on: ends it (no-op when none).
void end_rx_run();

// Checks the FCS of every queued frame, hands the frames to the sink and
// empties the queue.
void process_rx();
