// Frames to a line and back through the program's own bit-level transmitter
// and receiver (phys_tx, phys_rx), for offline work on recorded audio: the
// sound-card modem's round-trip tests and its benchmark.
//
// Both run the phys layer against a port backend of this module on the fake
// clock, so they take over the global port backend and the clock while they
// run, and give both back after. The line sits on the modem's port bits as
// `cfg` names them (tx_port/tx_bit, rx_port/rx_bit, cd_port/cd_bit and
// cd_active_high, e.g. from apply_default_config): the caller sets them,
// this module only reads them. Not for a running station.
#pragma once
#include <cstdint>
#include <vector>

#include "afsk/afsk.h"

using afsk_bytes = std::vector<uint8_t>;

// The line the transmitter sends for these frames (without FCS; it is added)
// in one key-up after `opening_flags` flags, each frame followed by two
// flags, the first transition at `start` seconds. A key-up holds at most a
// transmit queue's worth of frames (TX_QUEUE_FRAMES); a longer list goes in
// several, laid end to end on the line. Line times are the transmitter's own
// schedule (multiples of its bit time). `end` gets the time of the last
// bit's end.
afsk_line afsk_frames_to_line(const std::vector<afsk_bytes> &frames, unsigned opening_flags, double start,
                              double *end);

// A frame the receiver stored: its bytes (FCS included) and the FCS verdict.
struct afsk_rx_frame {
    afsk_bytes bytes;
    bool good;
};

// What the receiver makes of line pieces: each piece is heard with carrier
// detect on from its first transition to `until` (seconds).
struct afsk_line_piece {
    std::vector<double> transitions;
    double until;
};
std::vector<afsk_rx_frame> afsk_line_to_frames(const std::vector<afsk_line_piece> &pieces);

// The demodulator's events as line pieces: one per carrier-on period.
std::vector<afsk_line_piece> afsk_events_to_pieces(const std::vector<afsk_event> &events, double end);
