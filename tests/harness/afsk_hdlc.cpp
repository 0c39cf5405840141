// The phys layer's transmitter and receiver on a recorded line.
#include "harness/afsk_hdlc.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "config/cfg_file.h"
#include "phys/phys_rx.h"
#include "phys/phys_tx.h"
#include "phys/timer.h"
#include "phys/tx_queue.h"
#include "platform/clock.h"
#include "platform/ports.h"

namespace {

// Fake-clock start and its step per reading while the transmitter waits.
constexpr uint64_t CLOCK_START_NS = 1000000000ull;
constexpr uint64_t TX_STEP_NS = 4000;
// The receiver's fake clock step; between transitions it jumps ahead.
constexpr uint64_t RX_STEP_NS = 1000;
// One bit of the transmitter: 1988 counts of counter 0.
const double BIT_S = double(BIT_TIME) / double(PIT_COUNTS_PER_SECOND);
// Flags after every frame of a key-up, as the transmitter sends them.
constexpr uint16_t FRAME_END_FLAGS = 2;

// The line as the backend shows it.
struct line_state {
    uint8_t tx_value = 0;
    std::vector<uint64_t> toggles;  // transmit toggles, fake ns
    std::vector<uint64_t> rx;       // receive transitions, fake ns
    size_t rx_next = 0;
    bool rx_level = false;
    uint64_t carrier_off = 0;
};

line_state line;

// The receive and carrier-detect bits as the receiver reads them now.
uint8_t read_rx(uint16_t port)
{
    uint64_t now = host_monotonic_ns();
    size_t before = line.rx_next;
    while (line.rx_next < line.rx.size() && line.rx[line.rx_next] <= now) {
        line.rx_level = !line.rx_level;
        ++line.rx_next;
    }
    // Waiting is skipped: just before the next transition, never on the
    // read that shows one (its stamp comes next).
    if (line.rx_next == before && line.rx_next < line.rx.size()) {
        uint64_t jump_to = line.rx[line.rx_next] - RX_STEP_NS * 3 / 2;
        if (jump_to > now)
            fake_clock_set_ns(jump_to);
    } else if (line.rx_next == line.rx.size() && line.carrier_off > now + 2 * RX_STEP_NS) {
        fake_clock_set_ns(line.carrier_off - RX_STEP_NS);
    }
    uint8_t value = 0;
    if (port == cfg.rx_port && line.rx_level)
        value |= cfg.rx_bit;
    bool carrier = now < line.carrier_off;
    if (port == cfg.cd_port && carrier == (cfg.cd_active_high != 0))
        value |= cfg.cd_bit;
    return value;
}

int line_read(uint16_t port, uint8_t *value)
{
    if (port == cfg.tx_port)
        *value = line.tx_value;
    else if (port == cfg.rx_port || port == cfg.cd_port)
        *value = read_rx(port);
    else
        *value = 0;
    return 1;
}

int line_write(uint16_t port, uint8_t value)
{
    if (port == cfg.tx_port) {
        if ((line.tx_value ^ value) & cfg.tx_bit)
            line.toggles.push_back(host_monotonic_ns());
        line.tx_value = value;
    }
    return 1;
}

const port_backend line_backend = {line_read, line_write};

// The backend and the fake clock for one run.
void take_ports(uint64_t step)
{
    fake_clock_enable(CLOCK_START_NS, step);
    set_port_backend(&line_backend);
    line = line_state{};
}

void give_ports()
{
    set_port_backend(nullptr);
    fake_clock_disable();
}

// One key-up of frames[first] onwards, as many as a transmit queue holds;
// returns where it stopped. The toggles are in `line`.
size_t send_key_up(const std::vector<afsk_bytes> &frames, size_t first, unsigned opening_flags)
{
    line.toggles.clear();
    uint16_t t = send_flags(timer(), uint16_t(opening_flags));
    size_t next = first;
    for (; next < frames.size() && next - first < size_t(TX_QUEUE_FRAMES); ++next) {
        rx_frame f{};
        f.n = uint16_t(frames[next].size() + 2);
        std::memcpy(f.bytes, frames[next].data(), frames[next].size());
        check_and_set_crc(&f);
        t = send_frame_bits(t, &f);
        t = send_flags(t, FRAME_END_FLAGS);
    }
    return next;
}

} // namespace

afsk_line afsk_frames_to_line(const std::vector<afsk_bytes> &frames, unsigned opening_flags, double start,
                              double *end)
{
    take_ports(TX_STEP_NS);
    afsk_line out;
    out.start_level = false;
    double last_bit_end = start;
    double offset = start;
    for (size_t next = 0; next < frames.size();) {
        next = send_key_up(frames, next, opening_flags);
        if (line.toggles.empty())
            break;
        // The schedule is whole bit times after the first toggle; the
        // recorded times are a little late by the fake clock's steps.
        uint64_t first = line.toggles.front();
        double last = 0;
        for (uint64_t t : line.toggles) {
            double bits = std::round(double(t - first) * 1e-9 / BIT_S);
            last = offset + bits * BIT_S;
            out.transitions.push_back(last);
        }
        last_bit_end = last + BIT_S;
        offset = last_bit_end + BIT_S;
    }
    give_ports();
    if (end)
        *end = last_bit_end;
    return out;
}

std::vector<afsk_rx_frame> afsk_line_to_frames(const std::vector<afsk_line_piece> &pieces)
{
    take_ports(RX_STEP_NS);
    if (!rx_queue[0])
        initialize_receive_queues();
    std::vector<afsk_rx_frame> frames;
    for (const afsk_line_piece &p : pieces) {
        if (p.transitions.empty())
            continue;
        // The piece starts 1 ms after the fake clock's present.
        uint64_t now = host_monotonic_ns();
        double base = double(now + 1000000) * 1e-9 - p.transitions.front();
        line.rx.clear();
        line.rx_next = 0;
        line.rx_level = false;
        for (double t : p.transitions)
            line.rx.push_back(uint64_t(std::llround((t + base) * 1e9)));
        line.carrier_off = uint64_t(std::llround((std::max(p.until, p.transitions.back()) + base) * 1e9));
        while (receive_carrier_present()) {
            uint16_t n = rx_level1();
            for (uint16_t i = 0; i < rx_qsize; ++i) {
                rx_frame *f = rx_queue[i];
                afsk_rx_frame r;
                r.bytes.assign(f->bytes, f->bytes + f->n);
                r.good = f->n >= 2 && check_and_set_crc(f);
                frames.push_back(std::move(r));
            }
            rx_qsize = 0;
            if (n == 0 && host_monotonic_ns() >= line.carrier_off)
                break;
        }
    }
    give_ports();
    return frames;
}

std::vector<afsk_line_piece> afsk_events_to_pieces(const std::vector<afsk_event> &events, double end)
{
    std::vector<afsk_line_piece> pieces;
    bool on = false;
    for (const afsk_event &e : events) {
        switch (e.kind) {
        case AFSK_CARRIER_ON:
            pieces.push_back({{}, end});
            on = true;
            break;
        case AFSK_CARRIER_OFF:
            if (on)
                pieces.back().until = e.t;
            on = false;
            break;
        case AFSK_TRANSITION:
            if (on)
                pieces.back().transitions.push_back(e.t);
            break;
        }
    }
    return pieces;
}
