// The bit-level transmitter.
//
// When the poll has taken the channel, transmit_tx_queue_contents keys the
// transmitter once per session that has frames queued, sends the configured
// opening flags, every frame with bit stuffing and NRZI coding (a zero is a
// transition at the start of its bit, a one is none) followed by two flags,
// and unkeys. Every toggle is scheduled from the stamp of the previous one,
// never from the moment it actually happened, so a late toggle does not
// shift the rest. The queues themselves live in tx_queue.
#pragma once
#include <cstdint>

#include "phys/rx_frame.h"

// Sends `count` flags starting one bit time after the stamp t (at which the
// last bit sent so far began); returns the stamp of the last flag's closing
// zero.
uint16_t send_flags(uint16_t t, uint16_t count);

// Sends the frame's n bytes, least significant bit first and stuffed,
// starting one bit time after t; returns the stamp at which its last bit
// began.
uint16_t send_frame_bits(uint16_t t, const rx_frame *frame);

// Sends every queued frame, one key-up per session that has frames, lowest
// session first, and empties the queues.
void transmit_tx_queue_contents();
