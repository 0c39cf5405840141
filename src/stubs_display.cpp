// Stand-ins for the pieces the session display meets but does not own: the
// link layer (state machine, frame transmission) and the main loop's poll.
#include <cstring>

#include "ax25/ax25lapb.h"
#include "ax25/dlink_tx.h"
#include "phys/tx_queue.h"

link_control AX25_control[N_LINKS];

// Information transfer: states 3 and 4.
int connected(int session)
{
    uint16_t state = AX25_control[session].state;
    return state == LINK_CONNECTED || state == LINK_POLLING;
}

// The link state machine: nothing until it arrives.
void process_incoming_AX25(ax25_frame *) {}

// Builds the wire bytes: addresses (extension bit on the last, C bits from
// cmd_resp), control, protocol identifier of I and UI frames, information.
int send_AX25(int session, const ax25_frame *frame)
{
    rx_frame *raw = new_frame_buffer();
    if (!raw)
        return 0;
    uint16_t n = 0;
    const ax25_addr *addrs[2 + MAX_DIGIS] = {&frame->dest, &frame->src};
    int n_addrs = 2;
    for (int i = 0; i < frame->n_digis && i < MAX_DIGIS; ++i)
        addrs[n_addrs++] = &frame->digis[i];
    for (int i = 0; i < n_addrs; ++i) {
        std::memcpy(raw->bytes + n, addrs[i], AX25_ADDR_LEN);
        uint8_t &ssid = raw->bytes[n + AX25_ADDR_LEN - 1];
        ssid &= uint8_t(~AX25_EXTENSION_BIT);
        if (i == 0)
            ssid = uint8_t((ssid & ~AX25_CH_BIT) | (frame->cmd_resp == 1 ? AX25_CH_BIT : 0));
        if (i == 1)
            ssid = uint8_t((ssid & ~AX25_CH_BIT) | (frame->cmd_resp == 2 ? AX25_CH_BIT : 0));
        if (i == n_addrs - 1)
            ssid |= AX25_EXTENSION_BIT;
        n = uint16_t(n + AX25_ADDR_LEN);
    }
    raw->bytes[n++] = frame->control;
    uint8_t type = (frame->control & 1) ? uint8_t(frame->control & 0xEF) : 0;
    if (type == 0 || type == 0x03)
        raw->bytes[n++] = frame->pid;
    std::memcpy(raw->bytes + n, frame->info, frame->info_len);
    n = uint16_t(n + frame->info_len + 2);
    raw->n = n;
    if (!add_to_tx_queue(session, raw)) {
        free_frame_buffer(raw);
        return 0;
    }
    return 1;
}

// The main loop's poll pass: nothing until it arrives.
void process_rx_tx_io() {}
