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
#include <string>

// Channel access handed to the TNC: persistence 93 is the 0.366 share of
// the program's own draw, the slot time one clock tick (1/18.2 s) in 10 ms
// units, rounded up.
constexpr uint8_t KISS_MODEM_PERSISTENCE = 93;
constexpr uint8_t KISS_MODEM_SLOT_TIME = 6;

// How long the TNC takes on the air for one key-up of `n` frames of `bytes`
// bytes together (check sequences included): TXDELAY at `flags` opening
// flags, then every frame and its closing flag, at the air bit rate,
// without the bits stuffing adds (so the estimate runs out a little early
// and the next frames are at the TNC before it drops its carrier).
uint64_t kiss_air_time_ns(uint16_t flags, uint32_t n, uint32_t bytes);

// TXDELAY in 10 ms units for `flags` opening flags (8 bit times at 1200
// bit/s each), rounded up, at most 255.
uint8_t kiss_txdelay_for_flags(uint16_t flags);

// Hands every queued frame to the TNC, one session after the other, and
// empties those queues. While the link is down or the TNC is not taking
// bytes, the frames stay queued. They also stay while the TNC is reckoned
// to be still sending what it was given before: the link layer's T1 allows
// for the frames in the transmit queue only, as on the program's own
// transmitter, where a frame leaves the queue as it goes on the air. A
// window handed over whole while the TNC still sent the last one would be
// on the air long after T1 ran out.
void kiss_transmit_tx_queue_contents();
// Forgets a frame half decoded and the TNC's reckoned air time.
void reset_kiss_modem();

// Keeps the link going (reconnects, the settings after a connect, notices)
// and passes every frame the TNC sent on to frame reception. True when
// frames came.
bool kiss_receive_frames();

// Registers what shows the link's notices (the TNC lost, reached again),
// as kiss_receive_frames meets them: core, at start-up (null: none shows).
void set_kiss_notice_sink(void (*show)(const std::string &text));
