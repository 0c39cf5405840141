// Frame transmission.
#include "ax25/dlink_tx.h"

#include <cstring>

#include "ax25/ax25util.h"
#include "phys/tx_queue.h"
#include "util/vm_assert.h"

namespace {

// Length of the FCS the transmit queue fills in.
constexpr uint16_t FCS_LEN = 2;

// Copies one address to the wire, its extension bit cleared; returns the
// position after it.
uint8_t *put_address(uint8_t *p, const ax25_addr &a)
{
    std::memcpy(p, &a, AX25_ADDR_LEN);
    p[AX25_ADDR_LEN - 1] &= uint8_t(~AX25_EXTENSION_BIT);
    return p + AX25_ADDR_LEN;
}

// I and UI frames carry a protocol identifier.
bool has_pid(uint8_t control)
{
    uint8_t t = frame_type(control);
    return t == FRAME_I || t == FRAME_UI;
}

} // namespace

int send_AX25(int session, const ax25_frame *frame)
{
    VM_ASSERT(session >= 0 && session < TX_SESSIONS);
    VM_ASSERT(frame->n_digis <= MAX_DIGIS && frame->info_len <= AX25_MAX_INFO);
    rx_frame *buf = new_frame_buffer();
    if (!buf)
        return 0;
    uint8_t *p = buf->bytes;
    p = put_address(p, frame->dest);
    p = put_address(p, frame->src);
    if (frame->cmd_resp == CMD_RESP_COMMAND)
        buf->bytes[AX25_ADDR_LEN - 1] |= AX25_CH_BIT;
    else
        buf->bytes[2 * AX25_ADDR_LEN - 1] |= AX25_CH_BIT;
    for (uint16_t i = 0; i < frame->n_digis; ++i)
        p = put_address(p, frame->digis[i]);
    p[-1] |= AX25_EXTENSION_BIT;
    *p++ = frame->control;
    if (frame->extended)
        *p++ = frame->control_hi;
    if (has_pid(frame->control))
        *p++ = frame->pid;
    std::memcpy(p, frame->info, frame->info_len);
    p += frame->info_len;
    buf->n = uint16_t(p - buf->bytes + FCS_LEN);
    if (!add_to_tx_queue(session, buf)) {
        free_frame_buffer(buf);
        return 0;
    }
    return 1;
}
