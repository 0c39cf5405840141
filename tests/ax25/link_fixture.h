// Scripted-peer fixture for the link layer tests: a fresh configuration on
// the fake clock, frames handed to process_incoming_AX25 as if received, and
// the frames the link layer queued read back from tx_queue and decoded here
// (the receiver's decoder is not used, so these tests stand on their own).
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ax25/ax25frame.h"
#include "ax25/ax25lapb.h"
#include "ax25/ax25util.h"
#include "config/cfg_file.h"
#include "phys/tx_queue.h"
#include "platform/clock.h"

// Records kept by the display stand-ins.
struct stub_link_change {
    int session;
    uint16_t old_state;
    uint16_t new_state;
};
extern std::string stub_session_text[4];
extern std::vector<stub_link_change> stub_link_changes;

// The station and its peers.
constexpr const char *MY_CALL = "VM0ABC";   // session 0; session 1 is VM0ABC-1
constexpr const char *PEER = "N0CALL";
constexpr const char *STRANGER = "N0CALL-5";

inline ax25_addr addr(const char *text)
{
    ax25_addr a{};
    EXPECT_TRUE(cvt_str_to_AX25_addr(text, &a)) << text;
    return a;
}

inline std::string addr_text(const ax25_addr &a) { return cvt_AX25_addr_to_str(&a); }

// Control bytes as the peer builds them.
inline uint8_t i_control(int nr, int ns, bool pf = false)
{
    return uint8_t((nr << 5) | (pf ? CONTROL_PF : 0) | (ns << 1));
}
inline uint8_t s_control(uint8_t type, int nr, bool pf = false)
{
    return uint8_t((nr << 5) | (pf ? CONTROL_PF : 0) | type);
}

// A frame as it went on the air.
struct wire_frame {
    std::vector<uint8_t> bytes;  // the frame bytes, FCS included
    ax25_path path;              // addresses with C/H bits as sent, extension bits clear
    int n_addresses;             // 7-byte groups before the control byte
    uint8_t cmd_resp;
    uint8_t control;
    bool has_pid;
    uint8_t pid;
    std::string info;
    bool fcs_ok;

    uint8_t type() const { return frame_type(control); }
    int nr() const { return (control >> 5) & 7; }
    int ns() const { return (control >> 1) & 7; }
    bool pf() const { return control & CONTROL_PF; }
    std::string dest() const { return addr_text(path.dest); }
};

// Decodes queued wire bytes; ADD_FAILURE on a malformed frame.
inline wire_frame decode_wire(const rx_frame *raw)
{
    wire_frame w{};
    w.bytes.assign(raw->bytes, raw->bytes + raw->n);
    uint16_t n = raw->n;
    EXPECT_GE(n, 17) << "shortest frame";
    uint16_t fcs = compute_fcs(raw->bytes, uint16_t(n - 2));
    w.fcs_ok = (raw->bytes[n - 2] | (raw->bytes[n - 1] << 8)) == fcs;
    size_t p = 0;
    ax25_addr *slots[2 + MAX_DIGIS] = {&w.path.dest, &w.path.src};
    for (int i = 0; i < MAX_DIGIS; ++i)
        slots[2 + i] = &w.path.digis[i];
    bool last = false;
    while (!last && w.n_addresses < 2 + MAX_DIGIS && p + 7 <= size_t(n - 2)) {
        ax25_addr *a = slots[w.n_addresses++];
        std::memcpy(a, raw->bytes + p, 7);
        last = a->ssid & AX25_EXTENSION_BIT;
        a->ssid &= uint8_t(~AX25_EXTENSION_BIT);
        p += 7;
    }
    EXPECT_TRUE(last) << "address field ends";
    w.path.n_digis = uint16_t(w.n_addresses > 2 ? w.n_addresses - 2 : 0);
    w.cmd_resp = command_or_response(raw->bytes, n);
    w.control = raw->bytes[p++];
    uint8_t t = frame_type(w.control);
    w.has_pid = t == FRAME_I || t == FRAME_UI;
    if (w.has_pid)
        w.pid = raw->bytes[p++];
    w.info.assign(reinterpret_cast<const char *>(raw->bytes + p), size_t(n - 2 - p));
    return w;
}

// Takes every frame queued for a session, decoded, and empties the queue.
inline std::vector<wire_frame> take_sent(int session)
{
    std::vector<wire_frame> out;
    for (uint16_t i = 0; i < tx_queue[session].count; ++i)
        out.push_back(decode_wire(tx_queue[session].frames[i]));
    release_sent_frames(session);
    return out;
}

// The received-frame record of a wire frame, for the session it is addressed to.
inline ax25_frame record_of(const wire_frame &w, int to_session)
{
    ax25_frame f{};
    ax25_path &p = f;
    p = w.path;
    f.dest.ssid &= uint8_t(~AX25_CH_BIT);
    f.src.ssid &= uint8_t(~AX25_CH_BIT);
    f.session = uint16_t(SESSION_TO_US | to_session);
    f.cmd_resp = w.cmd_resp;
    f.control = w.control;
    f.pid = w.has_pid ? w.pid : 0;
    f.info_len = uint16_t(w.info.size());
    std::memcpy(f.info, w.info.data(), w.info.size());
    return f;
}

// A frame from `from` to a session's address, as reception hands it on.
inline ax25_frame peer_frame(int session, const char *from, uint8_t control, uint8_t cmd_resp,
                             const std::string &info = "")
{
    ax25_frame f{};
    f.dest = cfg.my_calls[session];
    f.src = addr(from);
    f.session = uint16_t(SESSION_TO_US | session);
    f.cmd_resp = cmd_resp;
    f.control = control;
    uint8_t t = frame_type(control);
    f.pid = (t == FRAME_I || t == FRAME_UI) ? PID_NO_LAYER3 : 0;
    f.info_len = uint16_t(info.size());
    std::memcpy(f.info, info.data(), info.size());
    return f;
}

// Hands a frame to the link layer as if received.
inline void receive(ax25_frame f) { process_incoming_AX25(&f); }
inline void receive(int session, const char *from, uint8_t control, uint8_t cmd_resp,
                    const std::string &info = "")
{
    receive(peer_frame(session, from, control, cmd_resp, info));
}

// The link layer's part of one poll pass.
inline void poll_pass()
{
    flush_AX25();
    expire_AX25(T1_TIMER);
    expire_AX25(T3_TIMER);
}

// Ticks until a deadline (negative once it has passed).
inline int64_t ticks_until(uint32_t deadline) { return int64_t(deadline) - int64_t(host_tick_count()); }

// Built frames of a session.
inline int filled_slots(int session)
{
    int n = 0;
    for (ax25_frame *f : frame_slots[session])
        n += f != nullptr;
    return n;
}

// The counts of a link agree with its slots and stay within their bounds.
inline void expect_link_consistent(int s, const std::string &where)
{
    const link_control &l = AX25_control[s];
    EXPECT_LE(l.state, LINK_POLLING) << where;
    EXPECT_LT(l.vs, 8) << where;
    EXPECT_LT(l.vr, 8) << where;
    EXPECT_LT(l.next_slot, 8) << where;
    EXPECT_LE(l.n_outstanding, l.n_slots_used) << where;
    EXPECT_LE(l.n_slots_used, 7) << where;
    EXPECT_EQ(filled_slots(s), l.n_slots_used) << where;
    // The filled slots run from the oldest unacknowledged frame to next_slot.
    int oldest = (l.vs - l.n_outstanding) & 7;
    EXPECT_EQ((l.next_slot - oldest) & 7, l.n_slots_used) << where;
    for (int i = 0; i < l.n_slots_used; ++i)
        EXPECT_NE(frame_slots[s][(oldest + i) & 7], nullptr) << where << " slot " << ((oldest + i) & 7);
    uint32_t queued = 0;
    for (const data_queue_entry *e = l.data_q.head; e; e = e->next)
        queued += e->len;
    EXPECT_EQ(queued, l.data_q.count) << where;
}

// A fresh station: defaults, two sessions, the fake clock; no link, nothing queued.
class link_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake_clock_enable();
        reset_config_record();
        apply_default_config(cfg);
        cvt_str_to_AX25_addr(MY_CALL, &cfg.my_calls[0]);
        derive_session_calls(cfg);
    }

    void TearDown() override { fresh_links(); }

    // Every link back to disconnected and empty, the queues and records cleared.
    void fresh_links()
    {
        for (int s = 0; s < N_LINKS; ++s) {
            set_link_state(s, LINK_DISCONNECTED);
            AX25_control[s] = link_control{};
            release_sent_frames(s);
            stub_session_text[s].clear();
        }
        stub_link_changes.clear();
    }

    // Sets the template for a connect to `to` (with digipeaters) from session s.
    void set_path(int s, const char *to)
    {
        link_control &l = AX25_control[s];
        l.frame.src = cfg.my_calls[s];
        l.frame.pid = PID_NO_LAYER3;
        ASSERT_TRUE(cvt_str_to_AX25_path(to, &l.frame)) << to;
    }

    // Connects session s out to PEER: SABM, the peer's UA; nothing left queued.
    void connect_out(int s = 0)
    {
        set_path(s, PEER);
        open_AX25_link(s);
        receive(s, PEER, CONTROL_UA_F, CMD_RESP_RESPONSE);
        ASSERT_EQ(AX25_control[s].state, LINK_CONNECTED);
        take_sent(s);
        stub_link_changes.clear();
        stub_session_text[s].clear();
    }

    // Queues text on session s and runs one pass: the I frames go out.
    std::vector<wire_frame> send_text(int s, const std::string &text)
    {
        EXPECT_EQ(link_send(s, text.data(), uint16_t(text.size())), 1);
        poll_pass();
        return take_sent(s);
    }
};
