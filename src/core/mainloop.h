// The main loop and the poll pass.
//
// One thread of control runs everything. `process_rx_tx_io` is the
// scheduler: every wait for the operator calls it over and over, and one
// pass receives while the carrier is on, builds and sends what the links
// have, runs the timers, ends a timed tone, sends a due beacon and makes the
// channel-access draw. `main_loop` is the operator's side: it waits for keys
// while polling, edits the line typed for the keyboard session and
// dispatches the command keys.
#pragma once
#include <cstdint>

#include "platform/clock.h"

// One poll pass; does nothing before start-up has finished or when entered
// again from inside itself.
void process_rx_tx_io();
// One poll pass that never sleeps, for work that runs passes between its
// own blocks (the scroll-back file writer, the upload): a pass that found
// nothing to do returns at once instead of idling.
void poll_between_blocks();

// Runs until the operator has confirmed the exit.
void main_loop(const char *config_path);

// Registers the program's part of the radio's floor at start-up: frames
// heard go to the link layer's reception, the TX/RX lights to the status
// lines, the modem's notices to the window of the channel's traffic, and a
// failed allocation to the fatal notice.
void install_radio_hooks();

// Bit s set when session s (below n_sessions) is connected.
uint16_t connected_sessions();

// Queues the keys of function key k's macro (F1 = 0); a function key inside
// it plays that macro once in its place, one nested deeper is dropped.
void play_macro(int k);

// Moves the keyboard to the next session.
void next_keyboard_session();

// Tick count until which no transmission is attempted (0: none).
extern uint32_t tx_holdoff_until;

// Channel access: an attempt succeeds when a draw over 0 .. 32 767 is below this.
constexpr int PERSISTENCE_THRESHOLD = 12000;
// Ticks a failed attempt waits before the next draw.
constexpr uint32_t PERSISTENCE_WAIT_TICKS = 2;
// After a key-up with a frame that a digipeater has yet to repeat, no draw
// until the tick count has passed this many ticks beyond the key-up's end
// (one to two ticks): the digipeater, which sends its repeats at once, is
// keyed by then and holds the others off.
constexpr uint32_t REPEAT_GRACE_TICKS = 1;
// Tick count until which the digipeater's grace lasts (0: none).
extern uint32_t repeat_grace_until;
// Frames that begin to wait for the channel wait this long before the
// first draw (one clock tick), so that the frames the link layer queues
// over the passes of that time (an upload hands it a block a pass) go in
// the same key-up and fill the window.
constexpr uint64_t TX_GATHER_NS = 65536ull * 1000000000ull / PIT_INPUT_HZ;
// When the frames now queued began to wait (monotonic ns; 0: none wait).
extern uint64_t tx_gather_since_ns;

// One persistence draw, uniform over 0 .. 32 767.
int persistence_draw();
// Replaces the generator behind the draws (tests script them); nullptr
// puts the generator back.
void set_persistence_source(int (*draw)());
