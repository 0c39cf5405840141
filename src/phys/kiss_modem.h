// The KISS TNC as the station's modem (`modem = kiss`).
//
// The TNC does the HDLC work and the channel access itself; this side
// hands it the frames the bit-level transmitter would have sent, as KISS
// data frames on the configured TNC port, and takes the data frames it
// hears as received frames: each gets the check sequence it had on the air
// (the TNC passes only good frames) and goes through the receive queue and
// frame reception like any frame heard. Whenever the link comes up the TNC
// is given the channel-access settings of this program's own transmitter.
#pragma once
#include <cstdint>

// Channel access handed to the TNC: persistence 93 is the 0.366 share of
// the program's own draw, the slot time one clock tick (1/18.2 s) in 10 ms
// units, rounded up.
constexpr uint8_t KISS_MODEM_PERSISTENCE = 93;
constexpr uint8_t KISS_MODEM_SLOT_TIME = 6;

// TXDELAY in 10 ms units for `flags` opening flags (8 bit times at 1200
// bit/s each), rounded up, at most 255.
uint8_t kiss_txdelay_for_flags(uint16_t flags);

// Hands every queued frame to the TNC, one session after the other, and
// empties those queues. While the link is down or the TNC is not taking
// bytes, the frames stay queued.
void kiss_transmit_tx_queue_contents();

// Keeps the link going (reconnects, the settings after a connect, notices)
// and passes every frame the TNC sent on to frame reception. True when
// frames came.
bool kiss_receive_frames();
