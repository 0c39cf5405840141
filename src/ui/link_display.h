// What the session windows and status lines show of the links: the window
// indicator, datagrams, connection attempts on a busy session and the link
// faults. The link layer's events (ax25/link_events.h) land here; the
// connect and disconnect notices are user_int's (notify_new_link_status).
#pragma once
#include <cstdint>

#include "ax25/ax25frame.h"
#include "ax25/link_events.h"

// Glyphs of the window indicator: a slot holding a frame, an empty slot.
constexpr char SLOT_FILLED_GLYPH = '\x0F';
constexpr char SLOT_EMPTY_GLYPH = '\xF9';

// Repaints the window indicator in the session's status line.
void show_window_slots(int session);
// A UI frame addressed to the session: a tone, its sender and path, its text.
void show_datagram(int session, ax25_frame *frame);
// Another station asked to connect on a busy session: a tone and a line.
void show_connection_attempt(int session, const ax25_addr *from);
// A fault of the link, as a highlighted line.
void show_link_fault(int session, link_fault what, uint16_t detail);
// The peer set the link up again.
void show_link_reset_by_peer(int session);
