// Scripted-peer fixture for the link layer tests: a fresh configuration on
// the fake clock with the session display laid out as start-up lays it out,
// frames handed to process_incoming_AX25 as if received, and the frames the
// link layer queued read back from tx_queue and decoded here (the receiver's
// decoder is not used, so these tests stand on their own). What the link
// layer shows is read back from the display: session text and the connect
// and disconnect notices from the scroll-back store or the screen rows, the
// link field and the window indicator from the status row, and the
// notices of the connection log from its file in the station directory.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "ax25/ax25frame.h"
#include "ax25/ax25lapb.h"
#include "ax25/ax25util.h"
#include "config/cfg_file.h"
#include "phys/tx_queue.h"
#include "platform/clock.h"
#include "support/test_support.h"
#include "ui/link_display.h"
#include "ui/session_fixture.h"

// The station and its peers.
constexpr const char *MY_CALL = "VM0ABC";   // session 0; session 1 is VM0ABC-1
constexpr const char *PEER = "N0CALL";
constexpr const char *STRANGER = "N0CALL-5";

inline std::string addr_text(const ax25_addr &a) { return cvt_AX25_addr_to_str(&a); }

// Screen rows of a session's output window (row 1 first) and its status
// line, as start-up stacks them: window rows, then one status row, per session.
inline uint16_t output_row(int s, int row = 1) { return uint16_t(s * (output_wnd_lines + 1) + row); }
inline uint16_t status_row(int s) { return uint16_t((s + 1) * (output_wnd_lines + 1)); }

// Cells x1..x2 of a row, every column kept.
inline std::string screen_cells(uint16_t row, uint16_t x1, uint16_t x2)
{
    std::string text;
    for (uint16_t x = x1; x <= x2; ++x)
        text += char(video_cell(0, x, row)[0]);
    return text;
}

// The outstanding-frame map of a session's status line, columns W - 15 to W - 8.
inline std::string window_indicator(int s)
{
    return screen_cells(status_row(s), uint16_t(max_line_len - 15), uint16_t(max_line_len - 8));
}

// An indicator text from a map of the slots: 'F' filled, '.' empty, ' ' blank.
inline std::string slots(const char *map)
{
    std::string text;
    for (const char *p = map; *p; ++p)
        text += *p == 'F' ? SLOT_FILLED_GLYPH : *p == '.' ? SLOT_EMPTY_GLYPH : ' ';
    return text;
}

// The link field of a session's status line, trailing blanks removed.
inline std::string link_field(int s)
{
    uint16_t call_len = uint16_t(addr_text(cfg.my_calls[s]).size());
    return row_text(status_row(s), uint16_t(call_len + 19), uint16_t(max_line_len - 21));
}

// The notices of a connection log, oldest first. Every entry must be a
// ctime line followed by two blanks and the notice.
inline std::vector<std::string> connection_log_notices(const std::string &file)
{
    std::vector<unsigned char> bytes = read_file_bytes(file);
    std::string log(bytes.begin(), bytes.end());
    static const std::regex entry(
        "[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}\n  ([^\n]*)\n");
    std::vector<std::string> notices;
    size_t next = 0;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), entry); it != std::sregex_iterator(); ++it) {
        EXPECT_EQ(size_t(it->position()), next) << "entries follow each other";
        next = size_t(it->position() + it->length());
        notices.push_back((*it)[1]);
    }
    EXPECT_EQ(next, log.size()) << "nothing but entries";
    return notices;
}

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
    bool extended;        // a two-byte control field (modulo 128)
    uint8_t control_hi;   // its second byte
    bool has_pid;
    uint8_t pid;
    std::string info;
    bool fcs_ok;

    uint8_t type() const { return frame_type(control); }
    int nr() const { return extended ? control_hi >> 1 : (control >> 5) & 7; }
    int ns() const { return extended ? control >> 1 : (control >> 1) & 7; }
    bool pf() const { return extended ? control_hi & 0x01 : control & CONTROL_PF; }
    std::string dest() const { return addr_text(path.dest); }
};

// Decodes queued wire bytes; ADD_FAILURE on a malformed frame. `modulo_128`:
// the control field of an I or S frame is two bytes.
inline wire_frame decode_wire(const rx_frame *raw, bool modulo_128 = false)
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
    w.extended = modulo_128 && (w.control & 0x03) != 0x03;
    if (w.extended)
        w.control_hi = raw->bytes[p++];
    uint8_t t = frame_type(w.control);
    w.has_pid = t == FRAME_I || t == FRAME_UI;
    if (w.has_pid)
        w.pid = raw->bytes[p++];
    w.info.assign(reinterpret_cast<const char *>(raw->bytes + p), size_t(n - 2 - p));
    return w;
}

// Takes every frame queued for a session, decoded as its link's modulus
// has them, and empties the queue.
inline std::vector<wire_frame> take_sent(int session)
{
    std::vector<wire_frame> out;
    bool modulo_128 = AX25_control[session].version == AX25_V22;
    for (uint16_t i = 0; i < tx_queue[session].count; ++i)
        out.push_back(decode_wire(tx_queue[session].frames[i], modulo_128));
    release_sent_frames(session);
    return out;
}

// The control byte of the first frame of a batch: a failure, and 0, when
// nothing was sent (a test must not read a frame that is not there).
inline uint8_t first_control(const std::vector<wire_frame> &sent)
{
    if (sent.empty()) {
        ADD_FAILURE() << "no frame was sent";
        return 0;
    }
    return sent[0].control;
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
    f.extended = w.extended;
    f.control_hi = w.control_hi;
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

// The counts of a link agree with its slots and stay within their bounds
// (modulo 8, or 128 with a window of 32).
inline void expect_link_consistent(int s, const std::string &where)
{
    const link_control &l = AX25_control[s];
    int mask = l.version == AX25_V22 ? 127 : 7;
    EXPECT_LE(l.state, LINK_POLLING) << where;
    EXPECT_LE(l.vs, mask) << where;
    EXPECT_LE(l.vr, mask) << where;
    EXPECT_LE(l.next_slot, mask) << where;
    EXPECT_LE(l.n_outstanding, l.n_sent_once) << where;
    EXPECT_LE(l.n_sent_once, l.n_slots_used) << where;
    EXPECT_LE(l.n_slots_used, l.version == AX25_V22 ? 32 : 7) << where;
    EXPECT_EQ(filled_slots(s), l.n_slots_used) << where;
    // The filled slots run from the oldest unacknowledged frame to next_slot.
    int oldest = (l.vs - l.n_outstanding) & mask;
    EXPECT_EQ((l.next_slot - oldest) & mask, l.n_slots_used) << where;
    for (int i = 0; i < l.n_slots_used; ++i)
        EXPECT_NE(frame_slots[s][(oldest + i) & mask], nullptr) << where << " slot " << ((oldest + i) & mask);
    uint32_t queued = 0;
    for (const data_queue_entry *e = l.data_q.head; e; e = e->next)
        queued += e->len;
    EXPECT_EQ(queued, l.data_q.count) << where;
}

// A fresh station: defaults, two sessions, the display laid out, the fake
// clock, the station directory a scratch directory; no link, nothing queued.
class link_test : public ::testing::Test {
protected:
    scratch_dir station;  // VELMORIX_HOME: the connection log goes here

    void SetUp() override
    {
        setenv("VELMORIX_HOME", station.path.c_str(), 1);
        set_up_sessions(2);
        max_scrollback_lines = 65535;  // the store keeps every line of these tests
        cvt_str_to_AX25_addr(MY_CALL, &cfg.my_calls[0]);
        derive_session_calls(cfg);
        for (int s = 0; s < 2; ++s)
            paint_status_line(s);
    }

    void TearDown() override { fresh_links(); }

    // Every link back to disconnected and empty, the queues and the session text cleared.
    void fresh_links()
    {
        for (int s = 0; s < N_LINKS; ++s) {
            set_link_state(s, LINK_DISCONNECTED);
            AX25_control[s] = link_control{};
            release_sent_frames(s);
            forget_stored_lines(s);
        }
    }

    // The notices in the connection log so far.
    std::vector<std::string> logged_notices() const
    {
        return connection_log_notices(station.file(CONNECTION_LOG_NAME));
    }

    // Sets the template for a connect to `to` (with digipeaters) from session s.
    void set_path(int s, const char *to)
    {
        link_control &l = AX25_control[s];
        l.frame.src = cfg.my_calls[s];
        l.frame.pid = PID_NO_LAYER3;
        ASSERT_TRUE(cvt_str_to_AX25_path(to, &l.frame)) << to;
    }

    // Connects session s out to PEER: SABM, the peer's UA; nothing left
    // queued, the session's text (its CONNECTED notice) cleared.
    void connect_out(int s = 0)
    {
        set_path(s, PEER);
        open_AX25_link(s);
        receive(s, PEER, CONTROL_UA_F, CMD_RESP_RESPONSE);
        ASSERT_EQ(AX25_control[s].state, LINK_CONNECTED);
        ASSERT_EQ(stored_text(s), std::string("***** CONNECTED to ") + PEER + "\n");
        take_sent(s);
        forget_stored_lines(s);
    }

    // Queues text on session s and runs one pass: the I frames go out.
    std::vector<wire_frame> send_text(int s, const std::string &text)
    {
        EXPECT_EQ(link_send(s, text.data(), uint16_t(text.size())), 1);
        poll_pass();
        return take_sent(s);
    }
};
