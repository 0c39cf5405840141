// Frame transmission: the one place where frames leave the link layer.
#pragma once
#include <cstdint>

#include "ax25/ax25frame.h"

// Builds the wire bytes of `frame` and queues them on the session's
// transmit queue. 1 when queued.
int send_AX25(int session, const ax25_frame *frame);
