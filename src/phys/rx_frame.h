// The raw frame buffer shared by the receiver, the transmit queue and the
// link layer: a 16-bit byte count n, then the frame bytes as on the air
// (address field first), the last two being the frame check sequence, low
// byte first.
#pragma once
#include <cstdint>

// The receiver stores at most this many frame bytes (FCS included).
constexpr uint16_t RX_FRAME_MAX = 400;

#pragma pack(push, 1)
struct rx_frame {
    uint16_t n;
    // One byte more than the receiver ever stores: the overflow test needs it.
    uint8_t bytes[RX_FRAME_MAX + 1];
};
#pragma pack(pop)

static_assert(sizeof(rx_frame) == 403, "one receive buffer is 403 bytes");
