// Frame transmission: the one place where frames leave the link layer.
//
// Turns a frame record (a frame to repeat, a link's template, a built I
// frame, a beacon or a datagram) into the bytes that go on the air and
// hands them to the session's transmit queue (phys/tx_queue), which fills
// in the frame check sequence. Wire layout: destination, source, the
// digipeaters in path order (7 bytes each), control field (one byte, two
// for the I and S frames of a modulo-128 link), protocol
// identifier for I and UI frames only, information, two FCS bytes. The
// C bit named by `cmd_resp` is set here (destination for a command, source
// otherwise), the other one is sent as stored; the extension bit is set on
// the last address byte only. The record is only read; the wire buffer is
// allocated here, belongs to the queue once accepted, and is freed here when
// the queue refuses it.
#pragma once
#include <cstdint>

#include "ax25/ax25frame.h"

// Builds the wire bytes of `frame` and queues them on the session's
// transmit queue. 1 when queued; 0 when the queue is full or no memory is left.
int send_AX25(int session, const ax25_frame *frame);
