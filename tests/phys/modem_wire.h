// A fake modem for the bit-level tests: the four port bits on a "wire" that
// records every transmit toggle and PTT change with its fake-clock time,
// and presents a scheduled receive line (a list of transition times) with
// carrier detect on during a window. Time is the fake clock advancing by a
// small step at every reading, so that busy-waits make progress.
#pragma once
#include <cmath>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "config/cfg_file.h"
#include "phys/phys_rx.h"
#include "phys/timer.h"
#include "platform/clock.h"
#include "platform/ports.h"

// Nanoseconds of one bit time (1988 counts of counter 0).
constexpr double BIT_NS = 1988.0 * 1e9 / double(PIT_COUNTS_PER_SECOND);

constexpr uint16_t WIRE_TX_PORT = 0x378;
constexpr uint8_t WIRE_TX_BIT = 0x01;
constexpr uint8_t WIRE_PTT_BIT = 0x02;
constexpr uint16_t WIRE_RX_PORT = 0x379;
constexpr uint8_t WIRE_RX_BIT = 0x08;
constexpr uint8_t WIRE_CD_BIT = 0x80;

enum wire_event_kind { WIRE_TOGGLE, WIRE_PTT_ON, WIRE_PTT_OFF };

struct wire_event {
    uint64_t ns;
    wire_event_kind kind;
};

struct modem_wire {
    uint8_t tx_port_value = 0;           // what the transmit port holds
    std::vector<wire_event> events;      // toggles and PTT changes, in order
    std::vector<uint64_t> rx_transitions;  // receive line, sorted times
    size_t rx_next = 0;                  // first transition not yet presented
    bool rx_level = false;
    uint64_t carrier_on_ns = 0;          // carrier detect on in [on, off)
    uint64_t carrier_off_ns = 0;
    std::optional<bool> cd_level_forced;  // raw carrier-detect bit, when set
    void (*on_toggle)() = nullptr;       // called after each toggle, when set
};

inline modem_wire wire;

// Receive port: the line level now and carrier detect at its polarity.
inline uint8_t wire_read_rx_port()
{
    uint64_t now = host_monotonic_ns();
    while (wire.rx_next < wire.rx_transitions.size() && wire.rx_transitions[wire.rx_next] <= now) {
        wire.rx_level = !wire.rx_level;
        ++wire.rx_next;
    }
    bool carrier = now >= wire.carrier_on_ns && now < wire.carrier_off_ns;
    bool cd_level = wire.cd_level_forced ? *wire.cd_level_forced
                                         : carrier == (cfg.cd_active_high != 0);
    return uint8_t((wire.rx_level ? WIRE_RX_BIT : 0) | (cd_level ? WIRE_CD_BIT : 0));
}

inline int wire_read(uint16_t port, uint8_t *value)
{
    if (port == WIRE_TX_PORT)
        *value = wire.tx_port_value;
    else if (port == WIRE_RX_PORT)
        *value = wire_read_rx_port();
    else
        *value = 0;
    return 1;
}

inline int wire_write(uint16_t port, uint8_t value)
{
    if (port != WIRE_TX_PORT)
        return 1;
    uint8_t changed = uint8_t(wire.tx_port_value ^ value);
    wire.tx_port_value = value;
    uint64_t now = host_monotonic_ns();
    if (changed & WIRE_TX_BIT) {
        wire.events.push_back({now, WIRE_TOGGLE});
        if (wire.on_toggle)
            wire.on_toggle();
    }
    if (changed & WIRE_PTT_BIT) {
        bool keyed = ((value & WIRE_PTT_BIT) != 0) == (cfg.ptt_active_high != 0);
        wire.events.push_back({now, keyed ? WIRE_PTT_ON : WIRE_PTT_OFF});
    }
    return 1;
}

inline const port_backend wire_backend = {wire_read, wire_write};

// Fake clock, the wire behind the modem ports, and the receive buffers.
inline void wire_setup(uint64_t ns_per_read = 2000)
{
    fake_clock_enable(1000000000ull, ns_per_read);
    wire = modem_wire{};
    cfg.tx_port = WIRE_TX_PORT;
    cfg.tx_bit = WIRE_TX_BIT;
    cfg.ptt_port = WIRE_TX_PORT;
    cfg.ptt_bit = WIRE_PTT_BIT;
    cfg.ptt_active_high = 1;
    cfg.rx_port = WIRE_RX_PORT;
    cfg.rx_bit = WIRE_RX_BIT;
    cfg.cd_port = WIRE_RX_PORT;
    cfg.cd_bit = WIRE_CD_BIT;
    cfg.cd_active_high = 1;
    cfg.n_sessions = 4;
    cfg.tx_start_flags = 2;
    set_port_backend(&wire_backend);
    if (!rx_queue[0])
        initialize_receive_queues();
}

// Fake time now, without stepping it.
inline uint64_t wire_now()
{
    uint64_t now = host_monotonic_ns();
    fake_clock_set_ns(now);
    return now;
}

// Builds a receive line bit by bit: a zero is a transition at the start of
// its bit, a one is none (NRZI). Written apart from the transmitter so that
// the receiver is checked against an encoder of its own.
struct line_builder {
    uint64_t start_ns;
    uint64_t bit_index = 0;
    std::vector<uint64_t> transitions;
    std::optional<uint64_t> carrier_cut_ns;

    explicit line_builder(uint64_t start) : start_ns(start) {}

    uint64_t at(uint64_t bit) const { return start_ns + uint64_t(std::llround(double(bit) * BIT_NS)); }
    uint64_t end_ns() const { return at(bit_index); }

    void bit(int b)
    {
        if (!b)
            transitions.push_back(at(bit_index));
        ++bit_index;
    }
    // Bits as written, no stuffing: "0111" is a zero then three ones.
    void raw(const std::string &bits)
    {
        for (char c : bits)
            bit(c == '1');
    }
    void flags(int count)
    {
        for (int i = 0; i < count; ++i)
            raw("01111110");
    }
    // Frame bytes, least significant bit first, a zero after every five ones.
    void bytes(const std::vector<uint8_t> &data)
    {
        int ones = 0;
        for (uint8_t byte : data) {
            for (int i = 0; i < 8; ++i) {
                if (ones == 5) {
                    bit(0);
                    ones = 0;
                }
                int b = (byte >> i) & 1;
                bit(b);
                ones = b ? ones + 1 : 0;
            }
        }
        if (ones == 5)
            bit(0);
    }
    // An extra transition this long after the last one.
    void glitch(uint64_t after_ns) { transitions.push_back(transitions.back() + after_ns); }
    // Carrier detect goes off here.
    void cut_carrier() { carrier_cut_ns = end_ns(); }
};

// Presents transitions on the receive line, carrier on from now until
// `carrier_off_ns`.
inline void wire_schedule(const std::vector<uint64_t> &transitions, uint64_t carrier_off_ns)
{
    wire.rx_transitions = transitions;
    wire.rx_next = 0;
    wire.carrier_on_ns = wire_now();
    wire.carrier_off_ns = carrier_off_ns;
}

using line_bytes = std::vector<uint8_t>;

// Receives as the poll does while the carrier is on: runs until a run ends
// without a frame, collecting the stored frames and emptying the queue.
inline std::vector<line_bytes> receive_while_carrier()
{
    std::vector<line_bytes> frames;
    while (receive_carrier_present()) {
        uint16_t n = rx_level1();
        for (uint16_t i = 0; i < rx_qsize; ++i)
            frames.emplace_back(rx_queue[i]->bytes, rx_queue[i]->bytes + rx_queue[i]->n);
        rx_qsize = 0;
        if (n == 0)
            break;
    }
    return frames;
}

// Feeds recorded transmit toggles to the receiver (shifted to start 1 ms
// from now, carrier until 2 ms after the last) and returns what it stores.
inline std::vector<line_bytes> replay_to_receiver(const std::vector<uint64_t> &toggles)
{
    if (toggles.empty())
        return {};
    uint64_t base = wire_now() + 1000000;
    std::vector<uint64_t> shifted;
    for (uint64_t t : toggles)
        shifted.push_back(t - toggles.front() + base);
    wire_schedule(shifted, shifted.back() + 2000000);
    return receive_while_carrier();
}

// Toggle times of the transmit bit among the wire's events.
inline std::vector<uint64_t> wire_toggles(size_t from = 0, size_t to = SIZE_MAX)
{
    std::vector<uint64_t> t;
    for (size_t i = from; i < wire.events.size() && i < to; ++i)
        if (wire.events[i].kind == WIRE_TOGGLE)
            t.push_back(wire.events[i].ns);
    return t;
}

// The statistics counters of the receiver, for before-and-after checks.
struct rx_counters {
    uint32_t total, good, crc_errors, frame_errors, buf_overflows, queue_overflows;

    static rx_counters now()
    {
        return {n_rx_total,        n_rx_good,          n_rx_crc_errors,
                n_rx_frame_errors, n_rx_buf_overflows, n_rx_queue_overflows};
    }
    rx_counters since(const rx_counters &before) const
    {
        return {total - before.total,
                good - before.good,
                crc_errors - before.crc_errors,
                frame_errors - before.frame_errors,
                buf_overflows - before.buf_overflows,
                queue_overflows - before.queue_overflows};
    }
    bool operator==(const rx_counters &) const = default;
    friend std::ostream &operator<<(std::ostream &os, const rx_counters &c)
    {
        return os << "{total " << c.total << ", good " << c.good << ", crc " << c.crc_errors
                  << ", frame " << c.frame_errors << ", buf " << c.buf_overflows << ", queue "
                  << c.queue_overflows << "}";
    }
};
