// The AX.25 address field and the addressing record.
//
// `ax25_addr` is the 7-byte address exactly as on the wire: six call-sign
// characters shifted left by one bit, then the SSID byte (bit 7 C or H,
// bits 6-5 reserved, bits 4-1 SSID, bit 0 the extension bit, 0 in records).
// `ax25_path` leads every decoded frame and every link's frame template.
#pragma once
#include <cstdint>

constexpr int MAX_DIGIS = 7;
constexpr int AX25_ADDR_LEN = 7;

// SSID byte bits.
constexpr uint8_t AX25_CH_BIT = 0x80;        // C bit (dest/src) or H bit (digipeater)
constexpr uint8_t AX25_RESERVED_BITS = 0x60;
constexpr uint8_t AX25_SSID_MASK = 0x1E;
constexpr uint8_t AX25_EXTENSION_BIT = 0x01;

struct ax25_addr {
    uint8_t call[6];
    uint8_t ssid;
};

// A record, not a wire layout: frames are built and parsed byte by byte.
struct ax25_path {
    ax25_addr dest;
    ax25_addr src;
    ax25_addr digis[MAX_DIGIS];
    uint16_t n_digis;
};

static_assert(sizeof(ax25_addr) == 7, "ax25_addr is the 7-byte wire field");

// SSID number (0 to 15) of an address.
inline int ax25_ssid(const ax25_addr &a) { return (a.ssid & AX25_SSID_MASK) >> 1; }
