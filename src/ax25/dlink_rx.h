// Frame reception and dispatch.
//
// Owns the step from a received raw frame to its destination: decoding into
// an `ax25_frame` (with every limit of the address field and the
// information), the choice of the session that owns the frame, the calls to
// the heard lists and the monitor, and then the hand-over either to the link
// state machine (a frame addressed to one of this station's sessions) or to
// the transmitter (a frame this station has to repeat). Also owns the choice
// of the session window that shows other stations' traffic, recomputed only
// after a link state change, and the digipeat counter. The decoded record
// lives only while it is dispatched.
#pragma once
#include <cstdint>

#include "ax25/ax25frame.h"
#include "phys/rx_frame.h"

// Set by every link state change; cleared when the display session is recomputed.
extern uint16_t connect_state_changed;
// Frames repeated for other stations.
extern uint32_t n_digipeats;
// Repeats come first on the channel. `repeat_expected`: a frame heard since
// the poll pass last looked still waits for a digipeater of its path,
// another station's duty;
// `repeat_queued`: this station queued a repeat. The poll pass reads and
// clears both.
extern bool repeat_expected;
extern bool repeat_queued;

// Decodes, shows and dispatches one received frame; the buffer stays the caller's.
void AX25_level2_rx(rx_frame *raw);
// The session whose window shows frames not addressed to this station.
uint16_t best_not_to_us_display_session();

// The decoded record of a raw frame, or null when the frame is dropped
// (too short, address field too long or unterminated, header longer than
// the frame, more than 256 information bytes, no memory). Every control
// field is read as one byte, as modulo 8.
ax25_frame *decode_frame(const rx_frame *raw);
// The same as reception takes a frame: its session assigned, and the two
// control bytes of an I or S frame from the peer of a modulo-128 link.
ax25_frame *decode_received_frame(const rx_frame *raw);
// Releases a record of decode_frame.
void release_frame(ax25_frame *frame);
// Sets the frame's session word: a session address with every digipeater
// done marks it for us, else the display session owns it.
void assign_session(ax25_frame *frame);
