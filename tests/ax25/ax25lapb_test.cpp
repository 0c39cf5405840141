// Connection management: every state against the frames it lists and one it
// does not, foreign stations on a busy session, opening and closing links.
#include <gtest/gtest.h>

#include "ax25/dlink_rx.h"
#include "ax25/link_fixture.h"

namespace {

// A reply expected straight after the frame was handled.
struct reply {
    // The whole control byte is compared, P/F bit included, so an expected CONTROL_UA does not
    // match a CONTROL_UA_F on the wire.
    uint8_t control;
    uint8_t cmd_resp;
    // Needed because a busy session answers a foreign station: the "busy" rows expect DM to
    // STRANGER while the link itself belongs to PEER.
    const char *to;
};

// Adds to the link fixture a way to reach each link state through the calls and timers that lead
// there in use, so the timers and counters fit the state when the tested frame arrives.
class state_table_test : public link_test {
protected:
    // Brings session 0 into a state with PEER; nothing left queued or recorded.
    void enter(uint16_t state)
    {
        // LINK_DISCONNECTING and LINK_POLLING are both reached from an established link, so these
        // cases connect first. The idle case still sets a path to PEER, though nothing is opened
        // on it.
        switch (state) {
        case LINK_DISCONNECTED:
            set_path(0, PEER);
            break;
        case LINK_CONNECTING:
            set_path(0, PEER);
            open_AX25_link(0);
            break;
        case LINK_DISCONNECTING:
            connect_out(0);
            close_AX25_link(0);
            break;
        case LINK_CONNECTED:
            connect_out(0);
            break;
        case LINK_POLLING:
            connect_out(0);
            // Nothing is outstanding on the new link, so T3, the idle link check, leads to the
            // poll. The clock moves by exactly the ticks left, and poll_pass then acts on the
            // expiry.
            fake_clock_advance_ticks(uint32_t(ticks_until(AX25_control[0].t3_expiry)));
            poll_pass();
            break;
        }
        // A fatal gtest assertion returns from the function it stands in and needs that function
        // to return void, hence the return type of enter.
        ASSERT_EQ(AX25_control[0].state, state);
        // The way into a state sends frames of its own: SABM for connecting, DISC for
        // disconnecting, the poll for polling. They are dropped here because the table counts
        // every frame found after the tested one as a reply.
        take_sent(0);
        forget_stored_lines(0);
    }
};

// Short names that keep a table row to a line or two.
constexpr uint8_t CMD = CMD_RESP_COMMAND;
constexpr uint8_t RESP = CMD_RESP_RESPONSE;

} // namespace

// Two rules for the F bit show in the rows. A SABM that opens a link is answered by UA with F set
// even if it had no P, as in "idle SABM" and "connecting SABM". On an established link UA copies
// the P bit, so "connected SABM" expects plain CONTROL_UA and "connected SABM with P" expects
// CONTROL_UA_F.
TEST_F(state_table_test, EveryStateAgainstEveryFrame)
{
    // A row is one start state, one received frame and the full outcome. A frame that must be
    // ignored has an unchanged state_after and an empty reply list, which also proves that nothing
    // was sent. Values such as 0x7F or 0xEF are complete control bytes.
    struct row {
        const char *name;
        uint16_t state;          // the link's state before the frame
        const char *from;
        uint8_t control;
        uint8_t cmd_resp;
        uint16_t state_after;
        // Exact list in sending order; a missing or an extra frame fails the row.
        std::vector<reply> replies;
        // Compared for rows that go from a live state to LINK_DISCONNECTED. In the other rows the
        // 0 is a filler and is not checked.
        uint8_t reason;          // disc_reason after a disconnect, else 0
    } rows[] = {
        // LINK_DISCONNECTED
        {"idle SABM", LINK_DISCONNECTED, PEER, CONTROL_SABM, CMD, LINK_CONNECTED, {{CONTROL_UA_F, RESP, PEER}}, 0},
        {"idle SABM from anyone", LINK_DISCONNECTED, STRANGER, CONTROL_SABM_P, CMD, LINK_CONNECTED,
         {{CONTROL_UA_F, RESP, STRANGER}}, 0},
        {"idle DM", LINK_DISCONNECTED, PEER, CONTROL_DM_F, CMD, LINK_DISCONNECTED, {}, 0},
        {"idle DISC with P", LINK_DISCONNECTED, PEER, CONTROL_DISC_P, CMD, LINK_DISCONNECTED,
         {{CONTROL_DM_F, RESP, PEER}}, 0},
        {"idle DISC", LINK_DISCONNECTED, PEER, CONTROL_DISC, CMD, LINK_DISCONNECTED, {}, 0},
        {"idle I", LINK_DISCONNECTED, PEER, i_control(0, 0), CMD, LINK_DISCONNECTED, {}, 0},
        {"idle I with P", LINK_DISCONNECTED, STRANGER, i_control(0, 0, true), CMD, LINK_DISCONNECTED,
         {{CONTROL_DM_F, RESP, STRANGER}}, 0},
        // a set P/F bit in a response is F, not a poll
        {"idle UA with F", LINK_DISCONNECTED, PEER, CONTROL_UA_F, RESP, LINK_DISCONNECTED, {}, 0},
        // LINK_CONNECTING
        {"connecting UA", LINK_CONNECTING, PEER, CONTROL_UA_F, RESP, LINK_CONNECTED, {}, 0},
        {"connecting SABM", LINK_CONNECTING, PEER, CONTROL_SABM, CMD, LINK_CONNECTED, {{CONTROL_UA_F, RESP, PEER}}, 0},
        {"connecting DM", LINK_CONNECTING, PEER, CONTROL_DM_F, RESP, LINK_DISCONNECTED, {}, REASON_REMOTE_BUSY},
        {"connecting DISC", LINK_CONNECTING, PEER, CONTROL_DISC, CMD, LINK_DISCONNECTED,
         {{CONTROL_DM_F, RESP, PEER}}, REASON_REMOTE_BUSY},
        {"connecting RR with P", LINK_CONNECTING, PEER, s_control(FRAME_RR, 0, true), CMD, LINK_CONNECTING, {}, 0},
        {"connecting I", LINK_CONNECTING, PEER, i_control(0, 0), CMD, LINK_CONNECTING, {}, 0},
        // LINK_DISCONNECTING
        {"disconnecting UA", LINK_DISCONNECTING, PEER, CONTROL_UA_F, RESP, LINK_DISCONNECTED, {}, REASON_LOCAL},
        {"disconnecting DM", LINK_DISCONNECTING, PEER, CONTROL_DM_F, RESP, LINK_DISCONNECTED, {}, REASON_LOCAL},
        {"disconnecting SABM", LINK_DISCONNECTING, PEER, CONTROL_SABM, CMD, LINK_DISCONNECTING,
         {{CONTROL_DM_F, RESP, PEER}}, 0},
        // UA answers DISC with F = P
        {"disconnecting DISC", LINK_DISCONNECTING, PEER, CONTROL_DISC, CMD, LINK_DISCONNECTING,
         {{CONTROL_UA, RESP, PEER}}, 0},
        {"disconnecting DISC with P", LINK_DISCONNECTING, PEER, CONTROL_DISC_P, CMD, LINK_DISCONNECTING,
         {{CONTROL_UA_F, RESP, PEER}}, 0},
        {"disconnecting RR with P", LINK_DISCONNECTING, PEER, s_control(FRAME_RR, 0, true), CMD, LINK_DISCONNECTED,
         {{CONTROL_DM_F, RESP, PEER}}, REASON_LOCAL},
        {"disconnecting RR with F", LINK_DISCONNECTING, PEER, s_control(FRAME_RR, 0, true), RESP,
         LINK_DISCONNECTING, {}, 0},
        {"disconnecting I", LINK_DISCONNECTING, PEER, i_control(0, 0), CMD, LINK_DISCONNECTING, {}, 0},
        // LINK_CONNECTED
        // the peer restarts the link: UA with F = P
        {"connected SABM", LINK_CONNECTED, PEER, CONTROL_SABM, CMD, LINK_CONNECTED, {{CONTROL_UA, RESP, PEER}}, 0},
        {"connected SABM with P", LINK_CONNECTED, PEER, CONTROL_SABM_P, CMD, LINK_CONNECTED,
         {{CONTROL_UA_F, RESP, PEER}}, 0},
        // a version 2.2 peer's extended connect gets DM: it falls back to SABM
        {"connected SABME with P", LINK_CONNECTED, PEER, 0x7F, CMD, LINK_CONNECTED, {{CONTROL_DM_F, RESP, PEER}}, 0},
        {"connected SABME", LINK_CONNECTED, PEER, 0x6F, CMD, LINK_CONNECTED, {{CONTROL_DM_F, RESP, PEER}}, 0},
        {"connected DISC", LINK_CONNECTED, PEER, CONTROL_DISC, CMD, LINK_DISCONNECTED,
         {{CONTROL_UA, RESP, PEER}}, REASON_REMOTE},
        {"connected DISC with P", LINK_CONNECTED, PEER, CONTROL_DISC_P, CMD, LINK_DISCONNECTED,
         {{CONTROL_UA_F, RESP, PEER}}, REASON_REMOTE},
        // nothing is outstanding: N(R) 3 acknowledges frames never sent, the link connects again
        {"connected RR beyond V(S)", LINK_CONNECTED, PEER, s_control(FRAME_RR, 3), RESP, LINK_CONNECTING,
         {{CONTROL_SABM, CMD, PEER}}, 0},
        {"connected DM", LINK_CONNECTED, PEER, CONTROL_DM_F, RESP, LINK_DISCONNECTED, {}, REASON_REMOTE},
        {"connected UA", LINK_CONNECTED, PEER, CONTROL_UA_F, RESP, LINK_CONNECTED, {}, 0},
        {"connected FRMR", LINK_CONNECTED, PEER, 0x87, RESP, LINK_CONNECTING, {{CONTROL_SABM, CMD, PEER}}, 0},
        {"connected UI", LINK_CONNECTED, PEER, 0x03, CMD, LINK_CONNECTED, {}, 0},
        {"connected RR with P", LINK_CONNECTED, PEER, s_control(FRAME_RR, 0, true), CMD, LINK_CONNECTED,
         {{CONTROL_RR_PF, RESP, PEER}}, 0},
        // an unnumbered frame type that no state lists
        {"connected unknown", LINK_CONNECTED, PEER, 0xEF, CMD, LINK_CONNECTED, {}, 0},
        // LINK_POLLING
        {"polling SABM", LINK_POLLING, PEER, CONTROL_SABM, CMD, LINK_CONNECTED, {{CONTROL_UA, RESP, PEER}}, 0},
        {"polling SABM with P", LINK_POLLING, PEER, CONTROL_SABM_P, CMD, LINK_CONNECTED, {{CONTROL_UA_F, RESP, PEER}}, 0},
        {"polling SABME with P", LINK_POLLING, PEER, 0x7F, CMD, LINK_POLLING, {{CONTROL_DM_F, RESP, PEER}}, 0},
        // the peer must see F = 1 in the answer to its DISC with P
        {"polling DISC with P", LINK_POLLING, PEER, CONTROL_DISC_P, CMD, LINK_DISCONNECTED,
         {{CONTROL_UA_F, RESP, PEER}}, REASON_REMOTE},
        {"polling DISC", LINK_POLLING, PEER, CONTROL_DISC, CMD, LINK_DISCONNECTED, {{CONTROL_UA, RESP, PEER}},
         REASON_REMOTE},
        {"polling I beyond V(S)", LINK_POLLING, PEER, i_control(5, 0, true), CMD, LINK_CONNECTING,
         {{CONTROL_SABM, CMD, PEER}}, 0},
        {"polling DM", LINK_POLLING, PEER, CONTROL_DM_F, RESP, LINK_DISCONNECTED, {}, REASON_REMOTE},
        {"polling UA", LINK_POLLING, PEER, CONTROL_UA_F, RESP, LINK_POLLING, {}, 0},
        {"polling FRMR", LINK_POLLING, PEER, 0x97, RESP, LINK_CONNECTING, {{CONTROL_SABM, CMD, PEER}}, 0},
        {"polling RR with F", LINK_POLLING, PEER, s_control(FRAME_RR, 0, true), RESP, LINK_CONNECTED, {}, 0},
        {"polling RR with P", LINK_POLLING, PEER, s_control(FRAME_RR, 0, true), CMD, LINK_POLLING,
         {{CONTROL_RR_PF, RESP, PEER}}, 0},
        {"polling unknown", LINK_POLLING, PEER, 0xEF, CMD, LINK_POLLING, {}, 0},
        // another station's frames on a busy session are refused
        {"busy SABM", LINK_CONNECTED, STRANGER, CONTROL_SABM, CMD, LINK_CONNECTED, {{CONTROL_DM_F, RESP, STRANGER}}, 0},
        {"busy I", LINK_POLLING, STRANGER, i_control(0, 0), CMD, LINK_POLLING, {{CONTROL_DM_F, RESP, STRANGER}}, 0},
        {"busy DISC", LINK_CONNECTING, STRANGER, CONTROL_DISC, CMD, LINK_CONNECTING,
         {{CONTROL_DM_F, RESP, STRANGER}}, 0},
        {"busy DM", LINK_DISCONNECTING, STRANGER, CONTROL_DM_F, RESP, LINK_DISCONNECTING,
         {{CONTROL_DM_F, RESP, STRANGER}}, 0},
        {"busy UA", LINK_CONNECTED, STRANGER, CONTROL_UA_F, RESP, LINK_CONNECTED, {}, 0},
        {"busy UI", LINK_CONNECTED, STRANGER, 0x03, CMD, LINK_CONNECTED, {}, 0},
    };
    // Each row starts on links renewed by fresh_links at the end of the row before, so the rows do
    // not depend on their order.
    for (const row &r : rows) {
        enter(r.state);
        receive(0, r.from, r.control, r.cmd_resp);
        EXPECT_EQ(AX25_control[0].state, r.state_after) << r.name;
        std::vector<wire_frame> sent = take_sent(0);
        // Fatal, because the loop below indexes r.replies with the positions of sent; with fewer
        // expected replies than frames it would read past the end.
        ASSERT_EQ(sent.size(), r.replies.size()) << r.name;
        for (size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(sent[i].control, r.replies[i].control) << r.name;
            EXPECT_EQ(sent[i].cmd_resp, r.replies[i].cmd_resp) << r.name;
            EXPECT_EQ(sent[i].dest(), r.replies[i].to) << r.name;
        }
        // An idle session that stays idle had no disconnect, so disc_reason has no new value to
        // compare.
        if (r.state_after == LINK_DISCONNECTED && r.state != LINK_DISCONNECTED) {
            EXPECT_EQ(AX25_control[0].disc_reason, r.reason) << r.name;
        }
        // Checks the rest of the link record after the transition, which the columns of the table
        // do not cover.
        expect_link_consistent(0, r.name);
        fresh_links();
    }
}

// A connect heard through two repeaters is answered along the same path backwards. The test runs
// on session 1, so that session 0 can show that a second session stays untouched.
TEST_F(link_test, IncomingConnectOverDigipeaters)
{
    ax25_frame sabm = peer_frame(1, PEER, CONTROL_SABM, CMD_RESP_COMMAND);
    sabm.n_digis = 2;
    sabm.digis[0] = addr("RELAY");
    sabm.digis[1] = addr("WIDE");
    // Both repeaters are marked as having passed the frame on, so it has finished its path and is
    // meant for this station. The answer must carry the same repeaters with the mark cleared, or
    // they would not repeat it.
    sabm.digis[0].ssid |= AX25_CH_BIT;
    sabm.digis[1].ssid |= AX25_CH_BIT;
    receive(sabm);
    // A reference, so the checks below read the live record.
    const link_control &l = AX25_control[1];
    EXPECT_EQ(l.state, LINK_CONNECTED);
    // The stored header is the one for sending: the caller is now the destination, and the address
    // it called is the source.
    EXPECT_EQ(addr_text(l.frame.dest), PEER);
    EXPECT_EQ(addr_text(l.frame.src), "VM0ABC-1") << "the address the caller used";
    EXPECT_EQ(l.data_q.count, 9u) << "the welcome is queued";
    // With just the UA sent, no frame waits for an acknowledgement, so T3 runs for 60 * 18 = 1080
    // ticks and T1 is stopped.
    EXPECT_EQ(ticks_until(l.t3_expiry), 60 * 18);
    EXPECT_EQ(l.t1_expiry, 0u);
    std::vector<wire_frame> sent = take_sent(1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].control, CONTROL_UA_F);
    EXPECT_EQ(sent[0].cmd_resp, CMD_RESP_RESPONSE);
    ASSERT_EQ(sent[0].path.n_digis, 2);
    EXPECT_EQ(addr_text(sent[0].path.digis[0]), "WIDE") << "the path reversed";
    EXPECT_EQ(sent[0].path.digis[0].ssid & AX25_CH_BIT, 0) << "not yet repeated";
    // One change, to connected: one notice in the window, the log and the status line.
    const std::string notice = "***** CONNECTED to N0CALL [via WIDE,RELAY]";
    // The empty second entry is the line opened by the newline of the notice.
    EXPECT_EQ(stored_lines(1), (std::vector<std::string>{notice + "\n", ""}));
    EXPECT_EQ(row_text(output_row(1)), notice);
    EXPECT_EQ(attr_at(1, output_row(1)), cfg.session_colors[1][COLOR_HIGHLIGHT]);
    // The log form of the notice has five trailing blanks that the window form lacks.
    EXPECT_EQ(logged_notices(), std::vector<std::string>{notice + "     "});
    EXPECT_EQ(link_field(1), "\x1B\x1A N0CALL [via WIDE,RELAY]");
    // Eight places, one per slot. Dots mean a link with every slot free, while blanks, as for
    // session 0 below, mean that there is no link to show.
    EXPECT_EQ(window_indicator(1), slots("........")) << "the welcome is not built yet";
    EXPECT_EQ(window_indicator(0), slots("        ")) << "session 0 has no link";
    EXPECT_EQ(connect_state_changed, 1);
}

// A foreign SABM on a session in use gets DM and a line in the window, and changes neither the
// state nor the peer of the link.
TEST_F(link_test, ConnectionAttemptOnBusySession)
{
    connect_out(1);
    receive(1, STRANGER, CONTROL_SABM, CMD_RESP_COMMAND);
    // The whole window text is compared. The connect notice of connect_out is not in it, although
    // the log still holds that notice, as the last check of this test shows.
    EXPECT_EQ(stored_text(1), "(Connection attempt from N0CALL-5)\n") << "and no link notice";
    std::vector<wire_frame> sent = take_sent(1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].dest(), STRANGER);
    EXPECT_EQ(sent[0].control, CONTROL_DM_F);
    EXPECT_EQ(AX25_control[1].state, LINK_CONNECTED);
    EXPECT_EQ(addr_text(AX25_control[1].frame.dest), PEER) << "the existing link is untouched";
    EXPECT_EQ(link_field(1), "\x1B\x1A N0CALL");
    EXPECT_EQ(logged_notices().size(), 1u) << "the connect of the existing link only";
}

// Follows an outgoing call from SABM to refusal. DM while connecting is reported as a busy remote,
// whereas the same frame on an established link gives REASON_REMOTE in the state table.
TEST_F(link_test, ConnectRefusedWithDm)
{
    set_path(0, PEER);
    open_AX25_link(0);
    std::vector<wire_frame> sent = take_sent(0);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].control, CONTROL_SABM);
    EXPECT_EQ(sent[0].cmd_resp, CMD_RESP_COMMAND);
    receive(0, PEER, CONTROL_DM_F, CMD_RESP_RESPONSE);
    EXPECT_EQ(AX25_control[0].state, LINK_DISCONNECTED);
    EXPECT_EQ(AX25_control[0].disc_reason, REASON_REMOTE_BUSY);
    // The answer ends the wait, so T1 must stop or the SABM would be due for a retry on an idle
    // session.
    EXPECT_EQ(AX25_control[0].t1_expiry, 0u);
    EXPECT_EQ(stored_text(0), "***** DISCONNECTED from N0CALL    (remote busy)\n");
    EXPECT_EQ(link_field(0), "");
}

// The peer starts its side again from 0 while data is outstanding both
// ways: this end follows, and no byte is lost at either end.
TEST_F(link_test, SabmOnEstablishedLinkRestartsTheNumbering)
{
    // Two ways into the restart: with T1 still running, and after it has expired and left a poll
    // in the transmit queue that must be withdrawn as well.
    struct row {
        const char *name;
        uint16_t state;     // the link's state when the SABM arrives
        uint8_t sabm;       // the peer's SABM, with or without P
        uint8_t ua;         // the answer: UA with F = P
    } rows[] = {
        {"connected", LINK_CONNECTED, CONTROL_SABM, CONTROL_UA},
        {"polling", LINK_POLLING, CONTROL_SABM_P, CONTROL_UA_F},
    };
    // 600 bytes make frames of 256, 256 and 88 bytes. The repeating alphabet makes a lost, doubled
    // or swapped piece visible in the comparison at the end.
    std::string ours;
    for (int i = 0; i < 600; ++i)
        ours += char('a' + i % 26);
    for (const row &r : rows) {
        // With a window of 2, the first two frames fill it and the last 88 bytes have to wait for
        // an acknowledgement.
        cfg.max_outstanding = 2;
        connect_out(0);
        // This must be a reference: l is read again after each received frame and poll pass.
        const link_control &l = AX25_control[0];
        std::vector<wire_frame> sent = send_text(0, ours);  // frames 0 and 1, 256 bytes each
        ASSERT_EQ(sent.size(), 2u) << r.name;
        if (r.state == LINK_POLLING) {
            // Here T1 expires, since two frames are unacknowledged; enter() reaches the same state
            // through T3 on a quiet link.
            fake_clock_advance_ticks(uint32_t(ticks_until(l.t1_expiry)));
            poll_pass();  // the poll waits in the transmit queue
        }
        // The peer takes frame 0 and sends its own data; frame 2 (88 bytes) is
        // built and queued, then the window is full again.
        receive(0, PEER, i_control(1, 0), CMD_RESP_COMMAND, "one");
        // The window is full once frame 2 is built, so these 5 bytes stay in data_q and must later
        // follow the bytes that are put back.
        link_send(0, "tail\n", 5);
        poll_pass();
        ASSERT_EQ(l.state, r.state) << r.name;
        // Proves that frames of the old numbering really are waiting when the SABM arrives;
        // without them the withdrawal below would be tested on an empty queue.
        ASSERT_EQ(tx_queue[0].count, r.state == LINK_POLLING ? 2 : 1) << r.name << ": frame 2 (and the poll) still queued";
        EXPECT_EQ(l.vr, 1) << r.name;
        // The count is taken before the SABM because the log already holds the first connect; the
        // restart must add nothing to it.
        size_t logged = logged_notices().size();
        receive(0, PEER, r.sabm, CMD_RESP_COMMAND);
        sent = take_sent(0);
        ASSERT_EQ(sent.size(), 1u) << r.name << ": frames of the old numbering are withdrawn";
        EXPECT_EQ(sent[0].control, r.ua) << r.name;
        EXPECT_EQ(sent[0].cmd_resp, CMD_RESP_RESPONSE) << r.name;
        EXPECT_EQ(l.state, LINK_CONNECTED) << r.name;
        // Both sequence variables, the slot bookkeeping and the retry count start over together. A
        // leftover in one of them would put this end out of step with a peer that counts from 0.
        EXPECT_EQ(l.vs + l.vr + l.next_slot + l.n_outstanding + l.n_slots_used + l.retries, 0) << r.name;
        EXPECT_EQ(filled_slots(0), 0) << r.name;
        // Frames 1 and 2 return to the front of the queue: 256 + 88 bytes, plus the 5 of the tail,
        // make 349. Frame 0 was acknowledged by N(R) 1 and must not be sent twice.
        EXPECT_EQ(l.data_q.count, 600u - 256u + 5u) << r.name << ": all but the acknowledged frame, then the tail";
        // Nothing is in flight after the restart, so T1 stops and the idle check starts at its
        // full time.
        EXPECT_EQ(l.t1_expiry, 0u) << r.name;
        EXPECT_EQ(ticks_until(l.t3_expiry), 60 * 18) << r.name;
        EXPECT_EQ(window_indicator(0), slots("........")) << r.name;
        EXPECT_EQ(stored_text(0), "one\n** Link reset by the other station.\n") << r.name;
        EXPECT_EQ(logged_notices().size(), logged) << r.name << ": no connect notice";
        // Both ends now count from 0: the peer's first frame is taken, and
        // our unacknowledged bytes go again from N(S) 0, acknowledging it.
        receive(0, PEER, i_control(0, 0), CMD_RESP_COMMAND, "two\r");
        // The peer's N(S) 0 is accepted although this end expected 1 before the restart.
        EXPECT_EQ(l.vr, 1) << r.name;
        poll_pass();
        sent = take_sent(0);
        ASSERT_EQ(sent.size(), 2u) << r.name;
        std::string again;
        // The 349 bytes are cut anew into 256 and 93, so the old frame boundaries are not kept;
        // frame 2 and the tail now share one frame. N(R) 1 in both acknowledges "two".
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(sent[i].type(), FRAME_I) << r.name;
            EXPECT_EQ(sent[i].ns(), i) << r.name;
            EXPECT_EQ(sent[i].nr(), 1) << r.name;
            again += sent[i].info;
        }
        // The tail was queued with a newline and goes out with a carriage return, the reverse of
        // what happens to "two" on its way to the window.
        EXPECT_EQ(again, ours.substr(256) + "tail\r") << r.name;
        // N(R) 2 acknowledges N(S) 0 and 1 together, which frees both slots.
        receive(0, PEER, s_control(FRAME_RR, 2), CMD_RESP_RESPONSE);
        EXPECT_EQ(l.n_slots_used, 0) << r.name;
        EXPECT_EQ(l.data_q.count, 0u) << r.name;
        EXPECT_EQ(stored_text(0), "one\n** Link reset by the other station.\ntwo\n") << r.name;
        expect_link_consistent(0, r.name);
        fresh_links();
    }
}

// After a frame reject the link is set up again by SABM. The counters and the unacknowledged text
// are kept until the peer's UA arrives, and the text is then sent under the new numbers.
TEST_F(link_test, FrameRejectReconnectsWithoutReset)
{
    connect_out(0);
    // Leaves N(S) 0 unacknowledged, so V(S) is 1 and there is text that could get lost.
    send_text(0, "hello");
    // 0x87 is FRMR with the P/F bit clear; the polling row of the state table uses 0x97, the same
    // frame with the bit set.
    receive(0, PEER, 0x87, CMD_RESP_RESPONSE, "abc");
    EXPECT_EQ(n_rx_frmr, 1u);
    EXPECT_EQ(stored_text(0), "** Fatal -- Frame reject received.  Resetting link...\n") << "no link notice";
    EXPECT_EQ(AX25_control[0].state, LINK_CONNECTING);
    EXPECT_EQ(AX25_control[0].vs, 1) << "no reset on the way to connecting";
    std::vector<wire_frame> sent = take_sent(0);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].control, CONTROL_SABM);
    // The SABM needs an answer, so T1 runs, here for 144 ticks, and T3 is off.
    EXPECT_EQ(ticks_until(AX25_control[0].t1_expiry), 144);
    EXPECT_EQ(AX25_control[0].t3_expiry, 0u) << "no link check while connecting";
    EXPECT_EQ(link_field(0), "\x1A? N0CALL");
    // A slot is still in use at this point, but the indicator is blank because the session is not
    // connected.
    EXPECT_EQ(window_indicator(0), slots("        "));
    receive(0, PEER, CONTROL_UA_F, CMD_RESP_RESPONSE);
    EXPECT_EQ(AX25_control[0].vs, 0) << "the new link starts from 0";
    EXPECT_EQ(filled_slots(0), 0);
    // The 5 bytes of "hello" move from their slot back to data_q when the UA starts the new link.
    EXPECT_EQ(AX25_control[0].data_q.count, 5u) << "the unacknowledged text is kept";
    // Entry 0 is the line about the frame reject. With at(), a missing second line fails the test
    // by an exception instead of reading past the end.
    EXPECT_EQ(stored_lines(0).at(1), "***** CONNECTED to N0CALL\n");
    EXPECT_EQ(window_indicator(0), slots("........"));
    poll_pass();
    sent = take_sent(0);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].ns(), 0);
    EXPECT_EQ(sent[0].info, "hello") << "sent again under the new numbering";
}

// An I frame longer than this station takes is answered with FRMR (Y: too
// long), F = P, carrying the frame's control byte, V(S) and V(R); the link
// goes on. From a stranger, as a datagram or without a link, it is dropped.
TEST_F(link_test, TooLongAnInformationFieldIsRejected)
{
    // Brings V(S) and V(R) both to 1, so that the status byte of the FRMR has something to show in
    // each field.
    connect_out(0);
    send_text(0, "hi");  // V(S) = 1
    receive(0, PEER, i_control(1, 0), CMD_RESP_COMMAND, "first");  // V(R) = 1
    take_sent(0);
    forget_stored_lines(0);
    // The rejected rows come first. Their window text is compared as a whole, and the 256 bytes
    // taken by the third row would otherwise stand in front of it.
    struct row {
        const char *name;
        const char *from;
        uint8_t control;
        int pid;
        size_t info_len;
        bool rejected;
    } rows[] = {
        {"I frame of 300 bytes, poll", PEER, uint8_t(i_control(1, 1, true)), 0xF0, 300, true},
        {"I frame of 257 bytes", PEER, uint8_t(i_control(1, 2)), 0xF0, 257, true},
        {"I frame of 256 bytes is taken", PEER, uint8_t(i_control(1, 1)), 0xF0, 256, false},
        {"from another station", STRANGER, uint8_t(i_control(0, 0)), 0xF0, 300, false},
        {"UI frame of 300 bytes", PEER, 0x03, 0xF0, 300, false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        // Read before the frame is handled, for the FRMR reports V(R) as it was and the frame must
        // leave it alone.
        uint16_t vr = AX25_control[0].vr;
        rx_frame raw = raw_frame({{std::string(MY_CALL) + "*", r.from}, r.control, r.pid, std::string(r.info_len, 'x')});
        AX25_level2_rx(&raw);
        std::vector<wire_frame> sent = take_sent(0);
        if (!r.rejected) {
            for (const wire_frame &w : sent)
                EXPECT_NE(w.type(), FRAME_FRMR);
            EXPECT_EQ(stored_text(0).find("Frame reject sent"), std::string::npos);
            continue;
        }
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].type(), FRAME_FRMR);
        EXPECT_EQ(sent[0].cmd_resp, CMD_RESP_RESPONSE);
        EXPECT_EQ(sent[0].pf(), (r.control & CONTROL_PF) != 0);
        EXPECT_EQ(sent[0].dest(), PEER);
        // Three bytes: the rejected control byte, the two state variables, then the reason. V(R)
        // goes in the top three bits and V(S), 1 throughout this test, in bits 1 to 3, so V(R) = 1
        // gives 0x20 + 0x02 = 0x22.
        EXPECT_EQ(sent[0].info, std::string({char(r.control), char(vr << 5 | 1 << 1), char(FRMR_Y)}));
        EXPECT_EQ(AX25_control[0].vr, vr) << "nothing taken";
        EXPECT_EQ(AX25_control[0].state, LINK_CONNECTED);
        EXPECT_EQ(stored_text(0), "** Frame reject sent: " + std::to_string(r.info_len) +
                                      " information bytes, at most 256 taken.\n");
        // Cleared so that the next row finds just its own message.
        forget_stored_lines(0);
    }
    // Without a link nothing is sent.
    set_link_state(0, LINK_DISCONNECTED);
    rx_frame raw = raw_frame({{std::string(MY_CALL) + "*", PEER}, i_control(0, 0), 0xF0, std::string(300, 'x')});
    AX25_level2_rx(&raw);
    EXPECT_TRUE(take_sent(0).empty());
}

// The first close sends DISC and waits for the peer; a second one during that wait ends the link
// locally. The user is thus not held up by a station that has gone silent.
TEST_F(link_test, SecondCloseEndsAtOnce)
{
    connect_out(0);
    close_AX25_link(0);
    std::vector<wire_frame> sent = take_sent(0);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].control, CONTROL_DISC);
    EXPECT_EQ(sent[0].cmd_resp, CMD_RESP_COMMAND);
    EXPECT_EQ(AX25_control[0].state, LINK_DISCONNECTING);
    // DISC is a command that needs an answer, so T1 runs and the link check T3 is off.
    EXPECT_EQ(ticks_until(AX25_control[0].t1_expiry), 144);
    EXPECT_EQ(AX25_control[0].t3_expiry, 0u);
    EXPECT_EQ(stored_text(0), "") << "no notice while disconnecting";
    EXPECT_EQ(link_field(0), "\x1B? N0CALL");
    close_AX25_link(0);
    EXPECT_EQ(AX25_control[0].state, LINK_DISCONNECTED);
    EXPECT_EQ(AX25_control[0].disc_reason, REASON_LOCAL);
    EXPECT_TRUE(take_sent(0).empty()) << "the second request does not wait for the peer";
    // T1 was guarding the DISC; left running it would expire on a session without a link.
    EXPECT_EQ(AX25_control[0].t1_expiry, 0u);
    // A third request finds the session idle and must neither send a frame nor add a notice.
    close_AX25_link(0);
    EXPECT_EQ(AX25_control[0].state, LINK_DISCONNECTED);
    // Two changes after the connect, 3 -> 2 -> 0; nothing more on an idle link.
    EXPECT_EQ(stored_text(0), "***** DISCONNECTED from N0CALL\n");
    EXPECT_EQ(logged_notices(),
              (std::vector<std::string>{"***** CONNECTED to N0CALL     ", "***** DISCONNECTED from N0CALL     "}));
    EXPECT_EQ(link_field(0), "");
}

// The SABMs of both ends cross, so each end receives a call while it waits for the answer to its
// own. Both must accept it and end with one working link.
TEST_F(link_test, BothSidesCallAtOnce)
{
    // Session 0 and session 1 of this station call each other.
    set_path(0, "VM0ABC-1");
    set_path(1, MY_CALL);
    open_AX25_link(0);
    open_AX25_link(1);
    // Both queues are emptied before anything is delivered. Otherwise one end could answer before
    // its own SABM had left, and the frames would not cross.
    std::vector<wire_frame> from0 = take_sent(0), from1 = take_sent(1);
    // record_of turns a frame sent by one session into a received one for the other, so no radio
    // or second station is needed.
    for (const wire_frame &w : from0)
        receive(record_of(w, 1));
    for (const wire_frame &w : from1)
        receive(record_of(w, 0));
    // Both ends are connected by the other's SABM, before either UA has been delivered.
    EXPECT_EQ(AX25_control[0].state, LINK_CONNECTED);
    EXPECT_EQ(AX25_control[1].state, LINK_CONNECTED);
    from0 = take_sent(0);
    from1 = take_sent(1);
    ASSERT_EQ(from0.size(), 1u);
    ASSERT_EQ(from1.size(), 1u);
    EXPECT_EQ(from0[0].control, CONTROL_UA_F);
    EXPECT_EQ(from1[0].control, CONTROL_UA_F);
    // These answers come late, to links that are already up. They must be ignored, as in the
    // "connected UA" row of the state table.
    receive(record_of(from0[0], 1));
    receive(record_of(from1[0], 0));
    EXPECT_EQ(AX25_control[0].state, LINK_CONNECTED);
    EXPECT_EQ(AX25_control[1].state, LINK_CONNECTED);
}

// A UI frame is shown on the session it is addressed to whatever its sender, and leaves the link
// there as it was.
TEST_F(link_test, DatagramToThisStation)
{
    connect_out(0);
    ax25_frame ui = peer_frame(0, PEER, 0x03, CMD_RESP_COMMAND, "Hello\rworld");
    // Not the station the link is with, so the heading has to take its name from the frame and not
    // from the link.
    ui.src = addr("N0CALL-3");
    ui.n_digis = 2;
    ui.digis[0] = addr("RELAY");
    ui.digis[1] = addr("WIDE");
    // A copy, unlike the references in other tests: the values from before the frame are needed
    // after it.
    link_control before = AX25_control[0];
    receive(ui);
    // The repeaters are named in the order of the received frame, not reversed as in a connect
    // notice. The carriage return ends a line, and "world" stays on an open line because the text
    // has no final one.
    EXPECT_EQ(stored_lines(0),
              (std::vector<std::string>{"Datagram from N0CALL-3 [via RELAY,WIDE]:\n", "Hello\n", "world"}));
    EXPECT_EQ(AX25_control[0].state, before.state);
    // A datagram does not count as traffic on the link, so it must not put off the next link
    // check.
    EXPECT_EQ(AX25_control[0].t3_expiry, before.t3_expiry);
    EXPECT_TRUE(take_sent(0).empty());
}

// link_send takes text on an established link and refuses it when idle or connecting. The result
// is a flag: 3 bytes accepted return 1, not 3.
TEST_F(link_test, DataRefusedWithoutLink)
{
    EXPECT_EQ(link_send(0, "hi\n", 3), 0);
    // A refusal leaves nothing behind that would go out on a later link.
    EXPECT_EQ(AX25_control[0].data_q.count, 0u);
    set_path(0, PEER);
    open_AX25_link(0);
    EXPECT_EQ(link_send(0, "hi\n", 3), 0) << "not while connecting";
    // The other session, since session 0 is still connecting; its refusal has no effect on this
    // one.
    connect_out(1);
    EXPECT_EQ(link_send(1, "hi\n", 3), 1);
    EXPECT_EQ(AX25_control[1].data_q.count, 3u);
}
