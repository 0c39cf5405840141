// The link layer's events, taken by the display, the remote services and
// the monitor.
#include "core/link_wiring.h"

#include "ax25/link_events.h"
#include "monitor/ax25disp.h"
#include "remote/remote.h"
#include "ui/link_display.h"
#include "ui/user_int.h"

namespace {

// A link that ends or is closed from here closes its mailbox, silently.
void close_mailbox(int session) { close_mail(session, nullptr); }

const link_events PROGRAM_LINK_EVENTS = {
    monitor_frame_heard,   // frame_heard
    notify_new_link_status,  // state_changed
    close_mailbox,         // closing
    show_link_reset_by_peer, // reset_by_peer
    show_link_fault,       // fault
    show_connection_attempt, // busy
    show_datagram,         // datagram
    deliver_info,          // data_delivered
    show_window_slots,     // window_changed
};

} // namespace

void install_link_events() { set_link_events(&PROGRAM_LINK_EVENTS); }
