// The KISS TNC as the station's modem.
#include "phys/kiss_modem.h"

#include <cstring>
#include <string>

#include "config/cfg_file.h"
#include "phys/kiss.h"
#include "phys/phys_rx.h"
#include "phys/tx_queue.h"
#include "phys/tx_rx_lights.h"
#include "platform/clock.h"
#include "platform/host.h"
#include "platform/kiss_link.h"

namespace {

kiss_decoder decoder;
// When the TNC is reckoned to have sent everything it was given (monotonic
// ns; 0 when it has nothing).
uint64_t tnc_busy_until_ns = 0;
// When the frames now queued began to wait (0 when none wait): they are
// handed over one clock tick later, so that the frames the link layer
// queues over the passes of that tick (a window of the upload comes a frame
// a pass) go to the TNC together and on the air in one key-up, as they do
// on the program's own transmitter during its persistence wait.
uint64_t gathering_since_ns = 0;
constexpr uint64_t GATHER_NS = 65536ull * 1000000000ull / PIT_INPUT_HZ;  // one tick
// Reads taken per pass at most, so that a flood from the TNC still hands
// back to the keyboard.
constexpr int READS_PER_PASS = 16;
// Shows a notice about the link to the TNC (null: none shows).
void (*notice_sink)(const std::string &text) = nullptr;

void send_command(uint8_t command, uint8_t value)
{
    uint8_t out[kiss_encoded_size(1)];
    size_t n = kiss_encode(kiss_command_byte(host.kiss_port, command), &value, 1, out);
    kiss_link_write(out, n);
}

void send_channel_access()
{
    send_command(KISS_TXDELAY, kiss_txdelay_for_flags(uint16_t(cfg.tx_start_flags)));
    send_command(KISS_PERSISTENCE, KISS_MODEM_PERSISTENCE);
    send_command(KISS_SLOTTIME, KISS_MODEM_SLOT_TIME);
}

// One data frame from the TNC into the receive queue, with its check
// sequence appended as it was on the air.
void take_frame(const uint8_t *data, uint16_t n)
{
    if (n == 0)
        return;
    if (rx_qsize >= RX_QUEUE_FRAMES)
        process_rx();
    rx_frame *slot = rx_queue[rx_qsize++];
    std::memcpy(slot->bytes, data, n);
    uint16_t fcs = compute_fcs(data, n);
    slot->bytes[n] = uint8_t(fcs & 0xFF);
    slot->bytes[n + 1] = uint8_t(fcs >> 8);
    slot->n = uint16_t(n + 2);
}

// Hands the link's notice, if there is one, to whoever shows it.
void pass_on_notice()
{
    std::string notice = kiss_link_take_notice();
    if (!notice.empty() && notice_sink)
        notice_sink(notice);
}

} // namespace

void set_kiss_notice_sink(void (*show)(const std::string &text)) { notice_sink = show; }

void reset_kiss_modem()
{
    kiss_decoder_reset(&decoder);
    tnc_busy_until_ns = 0;
    gathering_since_ns = 0;
}

uint8_t kiss_txdelay_for_flags(uint16_t flags)
{
    // A flag lasts 8/1200 s = 20/3 ms; in 10 ms units that is 2/3 per flag.
    unsigned units = (unsigned(flags) * 2 + 2) / 3;
    return uint8_t(units > 255 ? 255 : units);
}

uint64_t kiss_air_time_ns(uint16_t flags, uint32_t n, uint32_t bytes)
{
    uint64_t bits = uint64_t(flags) * 8 + uint64_t(bytes) * 8 + uint64_t(n) * 8;
    return bits * 1000000000ull / CHANNEL_BITS_PER_SECOND;
}

void kiss_transmit_tx_queue_contents()
{
    const int sessions = cfg_n_sessions();
    const uint64_t now = host_monotonic_ns();
    bool waiting = false;
    for (int s = 0; s < sessions; ++s)
        waiting = waiting || tx_queue[s].count != 0;
    if (!waiting) {
        gathering_since_ns = 0;
        return;
    }
    if (gathering_since_ns == 0)
        gathering_since_ns = now;
    if (now < tnc_busy_until_ns || now - gathering_since_ns < GATHER_NS)
        return;
    uint32_t frames = 0, bytes = 0;
    for (int s = 0; s < sessions; ++s) {
        const tx_queue_record &q = tx_queue[s];
        if (q.count == 0)
            continue;
        if (!kiss_link_room())
            break;
        // Handed over is as good as on the air: the TNC keys up with them.
        keyup_starts(s);
        // The session's frames go in one write, so that the TNC has them
        // together when it takes the channel.
        std::string out;
        for (uint16_t i = 0; i < q.count; ++i) {
            const rx_frame *f = q.frames[i];
            uint16_t n = f->n >= 2 ? uint16_t(f->n - 2) : 0;  // the TNC adds the check sequence
            uint8_t one[kiss_encoded_size(RX_FRAME_MAX)];
            size_t k = kiss_encode(kiss_command_byte(host.kiss_port, KISS_DATA), f->bytes, n, one);
            out.append(reinterpret_cast<const char *>(one), k);
        }
        show_tx_rx_lights(s, 1, 0);
        bool taken = kiss_link_write(reinterpret_cast<const uint8_t *>(out.data()), out.size());
        show_tx_rx_lights(s, 0, 0);
        // A link that went down while taking them lost what it held: the
        // frames stay queued for the TNC that comes back.
        if (!taken || !kiss_link_up())
            break;
        frames += q.count;
        bytes += q.bytes;
        release_sent_frames(s);
    }
    if (frames) {
        tnc_busy_until_ns = now + kiss_air_time_ns(uint16_t(cfg.tx_start_flags), frames, bytes);
        gathering_since_ns = 0;
    }
}

bool kiss_receive_frames()
{
    kiss_link_service();
    if (kiss_link_take_connected()) {
        kiss_decoder_reset(&decoder);
        tnc_busy_until_ns = 0;  // a TNC that starts afresh holds nothing
        gathering_since_ns = 0;
        send_channel_access();
    }
    pass_on_notice();
    bool came = false;
    const uint8_t data_command = kiss_command_byte(host.kiss_port, KISS_DATA);
    uint8_t buf[1024];
    for (int r = 0; r < READS_PER_PASS; ++r) {
        size_t got = kiss_link_read(buf, sizeof buf);
        if (got == 0)
            break;
        size_t used = 0;
        while (used < got) {
            kiss_event ev;
            used += kiss_decode(&decoder, buf + used, got - used, &ev);
            // A frame the receive buffer cannot hold, or one the line
            // spoiled, counts as the bit receiver would count it.
            if (ev == KISS_TOO_LONG || ev == KISS_BAD_ESCAPE) {
                ++(ev == KISS_TOO_LONG ? n_rx_buf_overflows : n_rx_frame_errors);
                ++n_rx_total;
            }
            // Frames of other TNC ports and the TNC's own commands are not
            // this station's traffic.
            if (ev != KISS_FRAME || decoder.command != data_command || decoder.n == 0)
                continue;
            if (!came)
                show_tx_rx_lights(0, 0, 1);
            came = true;
            take_frame(decoder.data, decoder.n);
        }
    }
    if (came) {
        process_rx();
        show_tx_rx_lights(0, 0, 0);
    }
    pass_on_notice();
    return came;
}
