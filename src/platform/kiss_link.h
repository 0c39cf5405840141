// The byte link to a KISS TNC: a TCP stream or a serial line.
//
// The link only carries bytes; the KISS framing and what the frames mean
// belong to the phys layer (phys/kiss_modem). Start-up connects once and
// fails when the TNC cannot be reached. Later the link never blocks: reads
// and writes are non-blocking, bytes the TNC has not taken yet wait in an
// output buffer, and a link that went away is tried again every few seconds
// from the poll (a TCP connect that does not wait for its answer).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct kiss_endpoint {
    bool serial = false;
    std::string host;      // tcp: host name or address
    uint16_t port = 0;     // tcp: port
    std::string device;    // serial: device path
    unsigned baud = 9600;  // serial: line speed
};

// Parses "tcp:HOST:PORT" or "serial:DEVICE[:BAUD]"; "" or why not.
std::string parse_kiss_endpoint(const std::string &text, kiss_endpoint &out);

// Seconds between attempts to reach a TNC that went away.
constexpr int KISS_RECONNECT_SECONDS = 3;
// Bytes the output buffer holds before the link reports no room: a TNC that
// stops reading keeps further frames in the transmit queue.
constexpr size_t KISS_OUTPUT_LIMIT = 16384;

// Connects (waiting at most a few seconds); 0 with `error` set when the TNC
// cannot be reached.
int kiss_link_open(const kiss_endpoint &endpoint, std::string &error);
void kiss_link_close();
// The endpoint as the settings name it ("tcp:127.0.0.1:8001").
std::string kiss_link_name();
// True while connected.
bool kiss_link_up();
// Tries to reconnect when due, finishes a pending connect and sends what
// the output buffer holds. Called by every poll pass.
void kiss_link_service();
// True once after each time the link came up (the first connect too).
bool kiss_link_take_connected();
// A notice about the link (lost, back), once; "" when none.
std::string kiss_link_take_notice();
// Reads what has arrived, up to n bytes; 0 when nothing (or the link is down).
size_t kiss_link_read(uint8_t *buf, size_t n);
// True while the output buffer has room for more frames.
bool kiss_link_room();
// Queues bytes for the TNC and sends what it takes now; false (nothing
// taken) while the link is down.
bool kiss_link_write(const uint8_t *bytes, size_t n);
// Sleeps up to max_ms or until bytes arrive from the TNC.
void kiss_link_wait(int max_ms);
