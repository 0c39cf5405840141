// What the link layer tells the rest of the program: one table of events.
//
// The link layer draws nothing, knows no text and opens no file: it says
// what happened to a session's link, and whoever shows it (ui/), acts on it
// (remote/) or watches the channel (monitor/) implements the event. Core
// registers the program's table at start-up; until then every event is
// dropped, so the link layer runs on its own (benchmarks, tools). An event
// runs inside the link layer's call, on the poll's one thread, and must not
// call back into the link layer's reception.
#pragma once
#include <cstdint>

#include "ax25/ax25frame.h"
#include "phys/rx_frame.h"

// Faults of a link that the operator is told of.
enum class link_fault : uint8_t {
    FRAME_REJECT_RECEIVED,  // the peer sent FRMR: the link is set up again
    BAD_NR,                 // an N(R) beyond every frame sent: set up again
    FRAME_REJECT_SENT,      // an I frame longer than taken; detail: its information bytes
};

struct link_events {
    // A frame heard on the channel, decoded, its session assigned (heard
    // lists and the monitor).
    void (*frame_heard)(const rx_frame *raw, const ax25_frame *frame);
    // The link moves from one state to another; its record still holds the
    // old state, the peer's path and, for a disconnect, the reason.
    void (*state_changed)(int session, uint16_t old_state, uint16_t new_state);
    // The link ends or is being closed from this end (the mailbox closes).
    void (*closing)(int session);
    // The peer set up the link again (SABM on an established link).
    void (*reset_by_peer)(int session);
    // A fault of the link (see link_fault).
    void (*fault)(int session, link_fault what, uint16_t detail);
    // Another station asked to connect on a session that is busy.
    void (*busy)(int session, const ax25_addr *from);
    // A datagram (UI frame) addressed to the session. Its information may be
    // changed meanwhile but is given back as it came.
    void (*datagram)(int session, ax25_frame *frame);
    // Information from the peer, in sequence. The same rule for the bytes.
    void (*data_delivered)(int session, uint8_t *bytes, uint16_t length);
    // The frames built or acknowledged changed (the window indicator).
    void (*window_changed)(int session);
};

// Registers the table the link layer calls (copied; an event left null is
// dropped); null drops every event again.
void set_link_events(const link_events *events);
// The table in force (never null: a table of no-ops when none is registered).
const link_events &link_event();
