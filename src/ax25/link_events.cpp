// The link layer's table of events and its no-op defaults.
#include "ax25/link_events.h"

namespace {

void no_frame_heard(const rx_frame *, const ax25_frame *) {}
void no_state_changed(int, uint16_t, uint16_t) {}
void no_session_event(int) {}
void no_fault(int, link_fault, uint16_t) {}
void no_busy(int, const ax25_addr *) {}
void no_datagram(int, ax25_frame *) {}
void no_data(int, uint8_t *, uint16_t) {}

const link_events NO_EVENTS = {no_frame_heard, no_state_changed, no_session_event, no_session_event,
                               no_fault,       no_busy,          no_datagram,      no_data,
                               no_session_event};

link_events in_force = NO_EVENTS;

// An event the table leaves out keeps its no-op.
template <typename F> void take(F &slot, F given, F none) { slot = given ? given : none; }

} // namespace

void set_link_events(const link_events *events)
{
    const link_events &e = events ? *events : NO_EVENTS;
    take(in_force.frame_heard, e.frame_heard, NO_EVENTS.frame_heard);
    take(in_force.state_changed, e.state_changed, NO_EVENTS.state_changed);
    take(in_force.closing, e.closing, NO_EVENTS.closing);
    take(in_force.reset_by_peer, e.reset_by_peer, NO_EVENTS.reset_by_peer);
    take(in_force.fault, e.fault, NO_EVENTS.fault);
    take(in_force.busy, e.busy, NO_EVENTS.busy);
    take(in_force.datagram, e.datagram, NO_EVENTS.datagram);
    take(in_force.data_delivered, e.data_delivered, NO_EVENTS.data_delivered);
    take(in_force.window_changed, e.window_changed, NO_EVENTS.window_changed);
}

const link_events &link_event() { return in_force; }
