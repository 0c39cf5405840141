// One client of the channel's KISS server (velmorix-channel --kiss-server):
// what its frames ask for, the channel access it may set, and the summary
// of the messages about it.
//
// The server serves every client in a process of its own; that process
// keeps one kiss_client_access and one kiss_notices record, acts on what
// kiss_client_take says a frame is, and writes the lines kiss_notice and
// kiss_notices_due hand it. Nothing in here does I/O or reads a clock: the
// caller passes the time, so that the rules can be driven by a test.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Channel access a client has set, each value within its cap.
struct kiss_client_access {
    uint8_t txdelay;      // TXDELAY: opening flags for this long, in 10 ms units
    uint8_t persistence;  // P: a draw of 0..255 at most this keys the station
    uint8_t slot_time;    // SLOTTIME: 10 ms units between two draws
};

// Until a client sets them: 33 (the 50 opening flags of the program's own
// transmitter), and the persistence and slot time this program hands a TNC.
constexpr kiss_client_access KISS_CLIENT_DEFAULTS = {33, 93, 6};

// The caps. TXDELAY at most 500 ms: longer than any radio needs to settle,
// and the simulated channel needs none. P at most 127 (p = 1/2): a client
// cannot make itself 1-persistent, so two stations that wait for the same
// clear channel do not collide on every try, and one that always has frames
// cannot always key first. SLOTTIME at least 50 ms: a slot well above the
// time a key-up takes to reach the other stations (a fraction of a
// millisecond plus their 5 ms look), so that draws in one slot see the
// key-up of a draw in the slot before.
constexpr uint8_t KISS_CLIENT_TXDELAY_MAX = 50;
constexpr uint8_t KISS_CLIENT_PERSISTENCE_MAX = 127;
constexpr uint8_t KISS_CLIENT_SLOT_TIME_MIN = 5;

// What a frame from a client is.
enum kiss_client_frame : uint8_t {
    KISS_CLIENT_DATA,        // a data frame for port 0: for the air
    KISS_CLIENT_EMPTY,       // a data frame without bytes: dropped
    KISS_CLIENT_SET,         // TXDELAY, P or SLOTTIME: taken, within its cap
    KISS_CLIENT_IGNORED,     // TXTAIL, FULLDUPLEX, SETHARDWARE, RETURN: nothing to do here
    KISS_CLIENT_OTHER_PORT,  // for a port other than 0: dropped
    KISS_CLIENT_UNKNOWN,     // an unknown command: dropped
};

// Sorts one frame (its command byte and data) and takes a channel-access
// command into `access`. A command without a value sets 0. TXTAIL and
// FULLDUPLEX are ignored: the channel's transmitter closes with its own two
// flags and always waits for a clear channel.
kiss_client_frame kiss_client_take(kiss_client_access *access, uint8_t command, const uint8_t *data, uint16_t n);

// Opening flags for a TXDELAY: 10 ms units to flags of 20/3 ms, rounded
// up, at least one.
uint16_t kiss_start_flags(uint8_t txdelay);

// Messages about a client that a client can make it repeat, one kind each.
enum kiss_notice_kind : uint8_t {
    KISS_NOTICE_TOO_LONG,
    KISS_NOTICE_BAD_ESCAPE,
    KISS_NOTICE_EMPTY,
    KISS_NOTICE_OTHER_PORT,
    KISS_NOTICE_UNKNOWN,
    KISS_NOTICE_QUEUE_FULL,
    KISS_NOTICE_KINDS
};

// At most one line of a kind per client in this time.
constexpr uint64_t KISS_NOTICE_INTERVAL_NS = 1000000000ull;

struct kiss_notice_state {
    bool written;         // a line of the kind has been written
    uint64_t written_ns;  // when the last one was
    uint32_t held;        // messages since then, not written
    std::string latest;   // the latest of them
};

struct kiss_notices {
    kiss_notice_state kind[KISS_NOTICE_KINDS];
};

// A message at `now_ns`: the line to write now, or "" when a line of its
// kind went out less than a second ago (the message is held and counted).
// A line that follows held messages says "(and N more like it)".
std::string kiss_notice(kiss_notices *n, kiss_notice_kind kind, const std::string &text, uint64_t now_ns);

// Lines for the held messages whose second is up, or for all of them when
// `all` (the client goes): each kind's latest message, with the count of
// the others held. So every message is either a line or counted in one.
std::vector<std::string> kiss_notices_due(kiss_notices *n, uint64_t now_ns, bool all);
