// Frame transmission: wire layout, extension and C bits, buffer ownership.
#include <gtest/gtest.h>

#include "ax25/dlink_tx.h"
#include "ax25/link_fixture.h"

namespace {

// A record over a path text with the given control, class and information.
ax25_frame frame_for(const char *path, uint8_t control, uint8_t cmd_resp, const std::string &info)
{
    ax25_frame f{};
    EXPECT_TRUE(cvt_str_to_AX25_path(path, &f)) << path;
    f.src = addr(MY_CALL);
    f.control = control;
    f.cmd_resp = cmd_resp;
    f.pid = PID_NO_LAYER3;
    f.info_len = uint16_t(info.size());
    std::memcpy(f.info, info.data(), info.size());
    return f;
}

} // namespace

TEST(SendAX25, WireLayouts)
{
    struct row {
        const char *name;
        const char *path;
        uint8_t control;
        uint8_t cmd_resp;
        std::string info;
        uint16_t length;        // L: frame bytes with the FCS
        int extension_byte;     // the one address byte with bit 0 set
        bool dest_c, src_c;     // C bits on the wire
        bool pid;               // a protocol identifier follows the control byte
    } rows[] = {
        // UI without digipeaters: 14 + control + pid + 5 + FCS
        {"ui", "BEACON", 0x03, CMD_RESP_COMMAND, "Hello", 23, 13, true, false, true},
        // DM response: source C bit, no pid, no information
        {"dm", "N0CALL", CONTROL_DM_F, CMD_RESP_RESPONSE, "", 17, 13, false, true, false},
        // SABM command: destination C bit
        {"sabm", "N0CALL", CONTROL_SABM, CMD_RESP_COMMAND, "", 17, 13, true, false, false},
        // three digipeaters: the extension bit moves to the last one
        {"three digis", "N0CALL v A,B,C", 0x00, CMD_RESP_COMMAND, "x", 40, 34, true, false, true},
        // FRMR with 3 information bytes: no pid, the bytes follow the control byte
        {"frmr", "N0CALL", 0x87, CMD_RESP_RESPONSE, "abc", 20, 13, false, true, false},
        // neither command nor response (both C bits were equal): source C bit
        {"no class", "N0CALL", 0x01, CMD_RESP_NONE, "", 17, 13, false, true, false},
        // seven digipeaters and a full information field
        {"largest", "N0CALL v A,B,C,D,E,F,G", 0x00, CMD_RESP_COMMAND, std::string(256, 'z'), 323, 62,
         true, false, true},
    };
    for (const row &r : rows) {
        ax25_frame f = frame_for(r.path, r.control, r.cmd_resp, r.info);
        ASSERT_EQ(send_AX25(1, &f), 1) << r.name;
        std::vector<wire_frame> sent = take_sent(1);
        ASSERT_EQ(sent.size(), 1u) << r.name;
        const wire_frame &w = sent[0];
        EXPECT_EQ(w.bytes.size(), r.length) << r.name;
        EXPECT_TRUE(w.fcs_ok) << r.name;
        for (int i = 0; i < w.n_addresses * 7; ++i)
            EXPECT_EQ((w.bytes[i] & 1) != 0 && i % 7 == 6, i == r.extension_byte) << r.name << " byte " << i;
        EXPECT_EQ((w.bytes[6] & 0x80) != 0, r.dest_c) << r.name;
        EXPECT_EQ((w.bytes[13] & 0x80) != 0, r.src_c) << r.name;
        EXPECT_EQ(w.control, r.control) << r.name;
        EXPECT_EQ(w.has_pid, r.pid) << r.name;
        EXPECT_EQ(w.info, r.info) << r.name;
        EXPECT_EQ(w.dest(), addr_text(f.dest)) << r.name;
    }
}

TEST(SendAX25, RepeatedFrameKeepsHBitsAndTheOtherCBit)
{
    ax25_frame f = frame_for("N0CALL v A,B,C", 0x00, CMD_RESP_RESPONSE, "x");
    f.digis[0].ssid |= AX25_CH_BIT;  // A has repeated it
    f.digis[1].ssid |= AX25_CH_BIT;  // this station, repeating now
    f.dest.ssid |= AX25_CH_BIT;      // as received: both C bits set
    ASSERT_EQ(send_AX25(0, &f), 1);
    wire_frame w = take_sent(0)[0];
    EXPECT_TRUE(w.bytes[6] & 0x80) << "the other C bit goes out as stored";
    EXPECT_TRUE(w.bytes[13] & 0x80) << "the response's C bit";
    EXPECT_TRUE(w.bytes[20] & 0x80);
    EXPECT_TRUE(w.bytes[27] & 0x80);
    EXPECT_FALSE(w.bytes[34] & 0x80) << "C has not repeated it";
    EXPECT_EQ(f.dest.ssid & AX25_EXTENSION_BIT, 0) << "the record is only read";
}

TEST(SendAX25, FullQueueRefusesAndFreesTheBuffer)
{
    ax25_frame f = frame_for("N0CALL", CONTROL_RR, CMD_RESP_RESPONSE, "");
    for (int i = 0; i < TX_QUEUE_FRAMES; ++i)
        ASSERT_EQ(send_AX25(2, &f), 1) << i;
    uint16_t bytes = bytes_in_tx_queue(2);
    EXPECT_EQ(send_AX25(2, &f), 0) << "the 51st frame";
    EXPECT_EQ(tx_queue[2].count, TX_QUEUE_FRAMES);
    EXPECT_EQ(bytes_in_tx_queue(2), bytes);
    release_sent_frames(2);  // the refused buffer was freed: the leak checker would say otherwise
}
