// KISS framing: how frames cross the line to a TNC (a serial line or a TCP
// stream) and back.
//
// A KISS frame is FEND, a command byte (the TNC port in the high nibble,
// the command in the low one), the data with FEND and FESC escaped, FEND.
// The encoder writes one such frame; the decoder takes the stream a byte at
// a time, in whatever pieces it arrives, and hands out each complete frame.
// Both are plain functions over caller buffers: no allocation, no I/O, so
// that the TNC backend and the channel's KISS server share them.
#pragma once
#include <cstddef>
#include <cstdint>

#include "phys/rx_frame.h"

constexpr uint8_t KISS_FEND = 0xC0;
constexpr uint8_t KISS_FESC = 0xDB;
constexpr uint8_t KISS_TFEND = 0xDC;
constexpr uint8_t KISS_TFESC = 0xDD;

// Commands (low nibble of the command byte).
constexpr uint8_t KISS_DATA = 0x00;
constexpr uint8_t KISS_TXDELAY = 0x01;
constexpr uint8_t KISS_PERSISTENCE = 0x02;
constexpr uint8_t KISS_SLOTTIME = 0x03;
constexpr uint8_t KISS_TXTAIL = 0x04;
constexpr uint8_t KISS_FULLDUPLEX = 0x05;
constexpr uint8_t KISS_SETHARDWARE = 0x06;
constexpr uint8_t KISS_RETURN = 0xFF;  // the whole byte: leave KISS mode

// Longest data of a frame taken in: an AX.25 frame that fits a receive
// buffer with its two check bytes.
constexpr uint16_t KISS_MAX_DATA = RX_FRAME_MAX - 2;
// Room an encoded frame may need: every byte escaped, two FENDs and the
// command byte (escaped too).
constexpr size_t kiss_encoded_size(size_t n) { return 2 * n + 4; }

// The command byte for `port` (0..15) and `command`.
constexpr uint8_t kiss_command_byte(uint8_t port, uint8_t command)
{
    return uint8_t((port & 0x0F) << 4 | (command & 0x0F));
}

// Writes one KISS frame of `n` data bytes after `command_byte` into `out`
// (room for kiss_encoded_size(n)); returns the bytes written.
size_t kiss_encode(uint8_t command_byte, const uint8_t *data, size_t n, uint8_t *out);

// What one byte of the stream completed.
enum kiss_event : uint8_t {
    KISS_NOTHING,      // the byte was taken; no frame ended
    KISS_FRAME,        // a frame ended: command byte and data are in the decoder
    KISS_TOO_LONG,     // a frame ended that had more than KISS_MAX_DATA data bytes: dropped
    KISS_BAD_ESCAPE,   // a frame ended that held FESC before a byte other than TFEND/TFESC: dropped
};

// After KISS_FRAME, `command`, `n` and `data` hold the frame until the next
// byte is taken.
struct kiss_decoder {
    uint8_t command;                  // of the last frame handed out
    uint16_t n;                       // its data bytes
    uint8_t data[KISS_MAX_DATA];
    // Stream state.
    uint8_t in_frame;   // a FEND has been seen: bytes belong to a frame
    uint8_t escaped;    // the last byte was FESC
    uint8_t have_command;
    uint8_t fault;      // KISS_TOO_LONG or KISS_BAD_ESCAPE once the frame went bad
};

// A decoder before any byte: bytes before the first FEND are noise and are
// dropped.
void kiss_decoder_reset(kiss_decoder *d);
// Takes one byte of the stream. Empty frames (FEND FEND) end nothing.
kiss_event kiss_decode_byte(kiss_decoder *d, uint8_t byte);
// Takes bytes of one read until a frame ends (its event in *event) or the
// read is used up (*event KISS_NOTHING); returns the bytes taken. A caller
// handles the frame, then goes on with the rest of the read.
size_t kiss_decode(kiss_decoder *d, const uint8_t *bytes, size_t n, kiss_event *event);
