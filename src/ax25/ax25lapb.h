// The link control blocks and the connected-mode state machine: one link per
// session, its states and the frames addressed to this station's sessions.
#pragma once
#include <cstdint>

#include "ax25/ax25frame.h"
#include "ax25/data_q.h"

constexpr int N_LINKS = 4;

// Link states.
constexpr uint16_t LINK_DISCONNECTED = 0;
constexpr uint16_t LINK_CONNECTING = 1;
constexpr uint16_t LINK_DISCONNECTING = 2;
constexpr uint16_t LINK_CONNECTED = 3;
constexpr uint16_t LINK_POLLING = 4;

// Why the last disconnect happened.
constexpr uint8_t REASON_LOCAL = 1;
constexpr uint8_t REASON_REMOTE = 2;
constexpr uint8_t REASON_TIMEOUT = 3;
constexpr uint8_t REASON_REMOTE_BUSY = 4;

struct link_control {
    ax25_frame frame;        // template: path to the peer, pid F0h
    uint16_t state;
    uint16_t vs;             // V(S): next I frame to send
    uint16_t vr;             // V(R): next I frame expected
    uint16_t next_slot;      // sequence number of the next I frame built
    uint32_t t1_expiry;      // tick of T1 expiry, 0 = stopped
    uint32_t t3_expiry;      // tick of T3 expiry, 0 = stopped
    uint16_t n_outstanding;  // sent and not acknowledged
    uint16_t n_slots_used;   // built and not acknowledged
    uint8_t ack_pending;     // 0, RR (01h) or REJ (09h) waiting to go
    uint8_t disc_reason;
    uint16_t retries;
    uint16_t remote_busy;
    data_queue data_q;
};

extern link_control AX25_control[N_LINKS];

// 1 while the session's link is in information transfer (states 3 and 4).
int connected(int session);
// Handles a frame addressed to one of this station's sessions.
void process_incoming_AX25(ax25_frame *frame);
