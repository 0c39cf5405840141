// The decoded frame record: the path, the session word, the command/response
// class, control byte, protocol identifier and information. The same record
// is each link's frame template and every frame built for transmission.
#pragma once
#include <cstdint>

#include "ax25/ax25types.h"

// Most information bytes a frame carries.
constexpr uint16_t AX25_MAX_INFO = 256;

// Bit 15 of the session word: the frame is addressed to this station.
constexpr uint16_t SESSION_TO_US = 0x8000;
constexpr uint16_t SESSION_INDEX_MASK = 0x7FFF;

// Protocol identifier of plain text (no layer 3).
constexpr uint8_t PID_NO_LAYER3 = 0xF0;

// The path fields (dest, src, digis, n_digis) come first, from ax25_path, so
// a frame is also its path.
struct ax25_frame : ax25_path {
    uint16_t session;
    uint8_t cmd_resp;
    uint8_t control;
    uint8_t pid;
    uint16_t info_len;
    uint8_t info[AX25_MAX_INFO];
};
