// Information transfer: cutting data into I frames within the window,
// acknowledgement, reject and rewind, the busy peer, delivery, and N(R)
// values that acknowledge frames never sent.
#include <gtest/gtest.h>

#include "ax25/link_fixture.h"

namespace {

constexpr uint8_t CMD = CMD_RESP_COMMAND;
constexpr uint8_t RESP = CMD_RESP_RESPONSE;

// Data that shows its own order: every byte differs from its neighbours.
std::string numbered_text(size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += char('A' + i % 23);
    return s;
}

} // namespace

TEST_F(link_test, ThousandBytesBecomeFourFramesInOnePass)
{
    connect_out(0);
    std::string data = numbered_text(1000);
    std::vector<wire_frame> sent = send_text(0, data);
    ASSERT_EQ(sent.size(), 4u);
    const size_t sizes[] = {256, 256, 256, 232};
    std::string joined;
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(sent[i].type(), FRAME_I);
        EXPECT_EQ(sent[i].ns(), i);
        EXPECT_EQ(sent[i].nr(), 0);
        EXPECT_FALSE(sent[i].pf());
        EXPECT_EQ(sent[i].cmd_resp, CMD);
        EXPECT_EQ(sent[i].pid, 0xF0);
        EXPECT_EQ(sent[i].info.size(), sizes[i]);
        joined += sent[i].info;
    }
    EXPECT_EQ(joined, data) << "cut by size only, order kept";
    const link_control &l = AX25_control[0];
    EXPECT_EQ(l.vs, 4);
    EXPECT_EQ(l.n_outstanding, 4);
    EXPECT_EQ(l.n_slots_used, 4);
    EXPECT_NE(l.t1_expiry, 0u) << "T1 starts with the first frame";
    EXPECT_EQ(l.t3_expiry, 0u);
    EXPECT_EQ(AX25_queue_full(0), 0);
    EXPECT_EQ(window_indicator(0), slots("FFFF...."));
}

TEST_F(link_test, RemoteCommandLineGoesInAFrameOfItsOwn)
{
    // A reply still queued, the operator's command for the peer, more text:
    // three frames, the command at the start of its own.
    connect_out(0);
    link_send(0, "reply\n", 6);
    link_send_command(0, "\\\\M\n", 4);
    link_send(0, "more\n", 5);
    poll_pass();
    std::vector<wire_frame> sent = take_sent(0);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].info, "reply\r");
    EXPECT_EQ(sent[1].info, "\\\\M\r");
    EXPECT_EQ(sent[2].info, "more\r");
}

TEST_F(link_test, WindowOfTwo)
{
    cfg.max_outstanding = 2;
    connect_out(0);
    std::vector<wire_frame> sent = send_text(0, numbered_text(1000));
    EXPECT_EQ(sent.size(), 2u);
    EXPECT_EQ(AX25_queue_full(0), 1);
    EXPECT_EQ(AX25_control[0].data_q.count, 488u);
    poll_pass();
    EXPECT_TRUE(take_sent(0).empty()) << "the window is full";
    receive(0, PEER, s_control(FRAME_RR, 1), RESP);
    poll_pass();
    sent = take_sent(0);
    ASSERT_EQ(sent.size(), 1u) << "one slot freed, one frame built";
    EXPECT_EQ(sent[0].ns(), 2);
    EXPECT_EQ(AX25_queue_full(0), 1);
}

TEST_F(link_test, ReceiveReadyReleasesFrames)
{
    connect_out(0);
    send_text(0, numbered_text(1000));
    fake_clock_advance_ticks(10);
    receive(0, PEER, s_control(FRAME_RR, 2), RESP);
    const link_control &l = AX25_control[0];
    EXPECT_EQ(l.n_outstanding, 2);
    EXPECT_EQ(l.n_slots_used, 2);
    EXPECT_EQ(frame_slots[0][0], nullptr);
    EXPECT_EQ(frame_slots[0][1], nullptr);
    EXPECT_EQ(ticks_until(l.t1_expiry), 144) << "T1 restarted";
    EXPECT_EQ(window_indicator(0), slots("..FF...."));
    receive(0, PEER, s_control(FRAME_RR, 4), RESP);
    EXPECT_EQ(l.n_outstanding, 0);
    EXPECT_EQ(filled_slots(0), 0);
    EXPECT_EQ(l.t1_expiry, 0u);
    EXPECT_EQ(ticks_until(l.t3_expiry), 1080);
    EXPECT_TRUE(take_sent(0).empty());
    EXPECT_EQ(window_indicator(0), slots("........"));
}

TEST_F(link_test, RejectRewindsAndResendsWithTheCurrentNr)
{
    connect_out(0);
    send_text(0, numbered_text(1000));
    receive(0, PEER, i_control(0, 0), CMD, "x");  // V(R) becomes 1
    receive(0, PEER, s_control(FRAME_REJ, 1), RESP);
    EXPECT_EQ(n_rx_rejects, 1u);
    const link_control &l = AX25_control[0];
    EXPECT_EQ(l.vs, 1);
    EXPECT_EQ(l.n_outstanding, 0);
    EXPECT_EQ(frame_slots[0][0], nullptr) << "frame 0 acknowledged";
    EXPECT_EQ(l.t1_expiry, 0u);
    EXPECT_NE(l.t3_expiry, 0u);
    poll_pass();
    std::vector<wire_frame> sent = take_sent(0);
    ASSERT_EQ(sent.size(), 3u) << "the I frames carry the acknowledgement: no RR";
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(sent[i].ns(), i + 1);
        EXPECT_EQ(sent[i].nr(), 1);
    }
    EXPECT_EQ(l.vs, 4);
    EXPECT_EQ(l.n_outstanding, 3);
}

TEST_F(link_test, ReceivedIFramesAndTheirAcknowledgement)
{
    struct row {
        const char *name;
        int ns;
        bool poll;
        bool data_queued;                 // our own data waits to go in the same pass
        uint8_t at_once;                  // control sent at once, 0 for none
        uint8_t next_pass;                // supervisory control of the next pass, 0 for none
        const char *shown;
    } rows[] = {
        // in sequence with P: RR with F at once, nothing later
        {"in sequence polled", 0, true, false, s_control(FRAME_RR, 1, true), 0, "Hello\n"},
        // in sequence: the RR waits for the next pass
        {"in sequence", 0, false, false, 0, s_control(FRAME_RR, 1), "Hello\n"},
        // an I frame of ours carries the acknowledgement instead
        {"in sequence, data to send", 0, false, true, 0, 0, "Hello\n"},
        // out of sequence: one REJ next pass, nothing shown
        {"out of sequence", 1, false, false, 0, s_control(FRAME_REJ, 0), ""},
        {"out of sequence polled", 1, true, false, s_control(FRAME_REJ, 0, true), 0, ""},
        // our I frame's N(R) is no reject: the REJ goes after it
        {"out of sequence, data to send", 1, false, true, 0, s_control(FRAME_REJ, 0), ""},
    };
    for (const row &r : rows) {
        connect_out(0);
        receive(0, PEER, i_control(0, r.ns, r.poll), CMD, "Hello\r");
        std::vector<wire_frame> sent = take_sent(0);
        ASSERT_EQ(sent.size(), r.at_once ? 1u : 0u) << r.name;
        if (r.at_once) {
            EXPECT_EQ(sent[0].control, r.at_once) << r.name;
            EXPECT_EQ(sent[0].cmd_resp, RESP) << r.name;
        }
        if (r.data_queued)
            link_send(0, "reply", 5);
        poll_pass();
        sent = take_sent(0);
        size_t expected = (r.next_pass ? 1u : 0u) + (r.data_queued ? 1u : 0u);
        ASSERT_EQ(sent.size(), expected) << r.name;
        if (r.next_pass) {
            EXPECT_EQ(sent.back().control, r.next_pass) << r.name;
            EXPECT_EQ(sent.back().cmd_resp, RESP) << r.name;
        }
        if (r.data_queued) {
            EXPECT_EQ(sent[0].type(), FRAME_I) << r.name;
            EXPECT_EQ(sent[0].nr(), r.ns == 0 ? 1 : 0) << r.name;
        }
        poll_pass();
        EXPECT_TRUE(take_sent(0).empty()) << r.name << ": acknowledged once";
        EXPECT_EQ(stored_text(0), r.shown) << r.name;
        fresh_links();
    }
}

TEST_F(link_test, OneRejectForEachPassThatMissesTheFrame)
{
    // Frame 0 is lost: frames 1 and 2 bring one REJ. Each time the peer
    // goes back and loses 0 again, the first frame of the pass brings one
    // more REJ, the rest of the pass none, frames handed over one by one
    // as a KISS modem does. After five REJs for frame 0 none follows (the
    // peer's T1 decides). Frame 0 is then taken with the kept frames after
    // it, and the next gap asks again.
    connect_out(0);
    struct step {
        int ns;
        uint8_t answer;  // supervisory control of the pass, 0 for none
    } steps[] = {
        {1, s_control(FRAME_REJ, 0)},
        {2, 0},
        {1, s_control(FRAME_REJ, 0)},
        {2, 0},
        {2, s_control(FRAME_REJ, 0)},  // the pass lost 0 and 1
        {1, s_control(FRAME_REJ, 0)},
        {2, 0},
        {3, 0},
        {1, s_control(FRAME_REJ, 0)},  // the fifth
        {2, 0},
        {1, 0},
        {0, s_control(FRAME_RR, 4)},
        {5, s_control(FRAME_REJ, 4)},
        {6, 0},
        {5, s_control(FRAME_REJ, 4)},
        {4, s_control(FRAME_RR, 7)},
    };
    for (const step &st : steps) {
        receive(0, PEER, i_control(0, st.ns), CMD, "x");
        poll_pass();
        std::vector<wire_frame> sent = take_sent(0);
        ASSERT_EQ(sent.size(), st.answer ? 1u : 0u) << "N(S) " << st.ns;
        if (st.answer) {
            EXPECT_EQ(sent[0].control, st.answer) << "N(S) " << st.ns;
        }
    }
    EXPECT_EQ(stored_text(0), "xxxxxxx");
}

TEST_F(link_test, FramesAheadOfALostOneAreKept)
{
    // Each pass: the frames received (N(S) and information), then the
    // supervisory answer of the pass and everything shown so far.
    struct frame_in {
        int ns;
        const char *info;
    };
    struct pass {
        std::vector<frame_in> frames;
        uint8_t answer;
        const char *shown;
    };
    struct row {
        const char *name;
        std::vector<pass> passes;
    } rows[] = {
        // Those sent again are taken already: acknowledged, never asked for
        // with a REJ (nothing is missing).
        {"kept until the lost frame comes; those sent again are not shown twice",
         {{{{0, "a"}, {2, "c"}, {3, "d"}}, s_control(FRAME_REJ, 1), "a"},
          {{{1, "b"}, {2, "c"}, {3, "d"}}, s_control(FRAME_RR, 4), "abcd"},
          {{{4, "e"}}, s_control(FRAME_RR, 5), "abcde"}}},
        {"a gap left after the kept frames is asked for at once",
         {{{{0, "a"}, {2, "c"}, {4, "e"}}, s_control(FRAME_REJ, 1), "a"},
          {{{1, "b"}}, s_control(FRAME_REJ, 3), "abc"},
          {{{3, "d"}}, s_control(FRAME_RR, 5), "abcde"}}},
        // The peer missed the RR and sends 0 and 1 again: numbers ahead of
        // V(R) 7, but the frames taken under them, not new ones.
        {"frames sent again under a number ahead are not kept as new",
         {{{{0, "0"}, {1, "1"}, {2, "2"}, {3, "3"}, {4, "4"}, {5, "5"}, {6, "6"}}, s_control(FRAME_RR, 7), "0123456"},
          {{{0, "0"}, {1, "1"}}, s_control(FRAME_RR, 7), "0123456"},
          {{{7, "7"}, {0, "8"}, {1, "9"}}, s_control(FRAME_RR, 2), "0123456789"}}},
        // A new frame equal to the one taken under its number is not kept
        // (it cannot be told from one sent again): it waits to be sent again.
        {"a new frame equal to the last one under its number waits",
         {{{{0, "x"}, {1, "y"}, {2, "y"}, {3, "y"}, {4, "y"}, {5, "y"}, {6, "y"}}, s_control(FRAME_RR, 7), "xyyyyyy"},
          {{{0, "x"}, {1, "z"}}, s_control(FRAME_REJ, 7), "xyyyyyy"},
          {{{7, "w"}, {0, "x"}}, s_control(FRAME_RR, 2), "xyyyyyywxz"}}},
    };
    for (const row &r : rows) {
        connect_out(0);
        int n = 0;
        for (const pass &p : r.passes) {
            ++n;
            for (const frame_in &f : p.frames)
                receive(0, PEER, i_control(0, f.ns), CMD, f.info);
            poll_pass();
            std::vector<wire_frame> sent = take_sent(0);
            ASSERT_EQ(sent.size(), 1u) << r.name << ", pass " << n;
            EXPECT_EQ(sent[0].control, p.answer) << r.name << ", pass " << n;
            EXPECT_EQ(stored_text(0), p.shown) << r.name << ", pass " << n;
        }
        fresh_links();
    }
}

// A resend of frames this end took already asks for nothing: with data of
// its own, the I frame's N(R) is the whole answer; a poll among them gets
// RR, not REJ.
TEST_F(link_test, FramesTakenAlreadyAreAcknowledgedNotRejected)
{
    for (bool poll : {false, true}) {
        SCOPED_TRACE(poll ? "the last one polls" : "no poll");
        connect_out(0);
        receive(0, PEER, i_control(0, 0), CMD, "a");
        receive(0, PEER, i_control(0, 2), CMD, "c");
        poll_pass();
        take_sent(0);  // REJ 1
        receive(0, PEER, i_control(0, 1), CMD, "b");  // takes 1 and the kept 2
        ASSERT_EQ(AX25_control[0].vr, 3);
        receive(0, PEER, i_control(0, 2, poll), CMD, "c");
        std::vector<wire_frame> sent = take_sent(0);
        if (poll) {
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].control, s_control(FRAME_RR, 3, true)) << "answered at once";
        }
        sent = send_text(0, "reply");
        ASSERT_EQ(sent.size(), 1u) << "no REJ beside the I frame";
        EXPECT_EQ(sent[0].type(), FRAME_I);
        EXPECT_EQ(sent[0].nr(), 3);
        fresh_links();
    }
}

TEST_F(link_test, RemoteBusyHoldsNewFrames)
{
    cfg.max_outstanding = 7;
    connect_out(0);
    send_text(0, numbered_text(300));  // frames 0 and 1
    receive(0, PEER, s_control(FRAME_RNR, 0), RESP);
    EXPECT_EQ(AX25_control[0].remote_busy, 1);
    link_send(0, "more", 4);
    poll_pass();
    EXPECT_TRUE(take_sent(0).empty()) << "nothing new while the peer is busy";
    EXPECT_EQ(AX25_control[0].n_outstanding, 2) << "frames already sent stay unacknowledged";
    EXPECT_EQ(AX25_control[0].n_slots_used, 3);
    receive(0, PEER, s_control(FRAME_RR, 2), RESP);
    poll_pass();
    std::vector<wire_frame> sent = take_sent(0);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].ns(), 2);
    EXPECT_EQ(sent[0].info, "more");
}

TEST_F(link_test, FinalResponseInPolling)
{
    struct row {
        const char *name;
        uint8_t type;
        int nr;
        uint16_t state_after;
        int vs_after;
        bool t1_running, t3_running;
    } rows[] = {
        // everything acknowledged: back to connected, sequence state untouched
        {"RR all", FRAME_RR, 2, LINK_CONNECTED, 2, false, true},
        // frame 1 still unacknowledged: rewind and keep polling
        {"RR some", FRAME_RR, 1, LINK_POLLING, 1, false, false},
        {"REJ some", FRAME_REJ, 1, LINK_POLLING, 1, false, false},
        {"REJ all", FRAME_REJ, 2, LINK_CONNECTED, 2, false, true},
        // busy peer with frames unacknowledged: rewind, and T1 polls it again
        {"RNR some", FRAME_RNR, 1, LINK_POLLING, 1, true, false},
    };
    for (const row &r : rows) {
        connect_out(0);
        send_text(0, numbered_text(300));                 // frames 0 and 1, 256 and 44 bytes
        receive(0, PEER, i_control(0, 0), CMD, "x");       // V(R) 1
        poll_pass();                                       // the acknowledgement goes out
        take_sent(0);
        fake_clock_advance_ticks(uint32_t(ticks_until(AX25_control[0].t1_expiry)));
        poll_pass();
        ASSERT_EQ(AX25_control[0].state, LINK_POLLING) << r.name;
        take_sent(0);
        receive(0, PEER, s_control(r.type, r.nr, true), RESP);
        const link_control &l = AX25_control[0];
        EXPECT_EQ(l.state, r.state_after) << r.name;
        EXPECT_EQ(l.vs, r.vs_after) << r.name;
        EXPECT_EQ(l.vr, 1) << r.name;
        EXPECT_EQ(l.t1_expiry != 0, r.t1_running) << r.name;
        EXPECT_EQ(l.t3_expiry != 0, r.t3_running) << r.name;
        expect_link_consistent(0, r.name);
        if (r.type != FRAME_RNR && r.state_after == LINK_POLLING) {
            poll_pass();
            std::vector<wire_frame> sent = take_sent(0);
            ASSERT_EQ(sent.size(), 1u) << r.name;
            EXPECT_EQ(sent[0].ns(), 1) << r.name << ": the unacknowledged frame again";
        }
        fresh_links();
    }
}

// An N(R) that acknowledges frames never sent: the ends disagree on the
// numbering, and the link is established again as after a frame reject.
TEST_F(link_test, NrBeyondWhatWasSentReestablishesTheLink)
{
    struct row {
        const char *name;
        uint16_t state;
        uint8_t control;
        uint8_t cmd_resp;
        bool valid;
    } rows[] = {
        // frames 0 and 1 outstanding, V(S) = 2: valid N(R) are 0, 1, 2
        {"RR 0", LINK_CONNECTED, s_control(FRAME_RR, 0), RESP, true},
        {"RR 2", LINK_CONNECTED, s_control(FRAME_RR, 2), RESP, true},
        {"RR 3", LINK_CONNECTED, s_control(FRAME_RR, 3), RESP, false},
        {"RR 7", LINK_CONNECTED, s_control(FRAME_RR, 7), RESP, false},
        {"REJ 5", LINK_CONNECTED, s_control(FRAME_REJ, 5), RESP, false},
        {"RNR 4", LINK_CONNECTED, s_control(FRAME_RNR, 4), RESP, false},
        // a poll with a bad N(R) is not answered: the SABM goes instead
        {"RR 6 polled", LINK_CONNECTED, s_control(FRAME_RR, 6, true), CMD, false},
        // the information of such a frame is not taken
        {"I 4 polled", LINK_CONNECTED, i_control(4, 0, true), CMD, false},
        {"I 2 polled", LINK_CONNECTED, i_control(2, 0, true), CMD, true},
        // the same while a poll is outstanding
        {"polling RR 1 final", LINK_POLLING, s_control(FRAME_RR, 1, true), RESP, true},
        {"polling RR 3 final", LINK_POLLING, s_control(FRAME_RR, 3, true), RESP, false},
        {"polling I 6", LINK_POLLING, i_control(6, 0), CMD, false},
    };
    const std::string data = numbered_text(300);
    for (const row &r : rows) {
        connect_out(0);
        send_text(0, data);
        const link_control &l = AX25_control[0];
        if (r.state == LINK_POLLING) {
            fake_clock_advance_ticks(uint32_t(ticks_until(l.t1_expiry)));
            poll_pass();
            take_sent(0);
            ASSERT_EQ(l.state, LINK_POLLING) << r.name;
        }
        receive(0, PEER, r.control, r.cmd_resp, frame_type(r.control) == FRAME_I ? "data" : "");
        expect_link_consistent(0, r.name);
        if (r.valid) {
            EXPECT_TRUE(connected(0)) << r.name;
            EXPECT_LE(l.n_outstanding, 2) << r.name;
            fresh_links();
            continue;
        }
        std::vector<wire_frame> sent = take_sent(0);
        ASSERT_EQ(sent.size(), 1u) << r.name;
        EXPECT_EQ(sent[0].control, CONTROL_SABM) << r.name;
        EXPECT_EQ(sent[0].cmd_resp, CMD) << r.name;
        EXPECT_EQ(l.state, LINK_CONNECTING) << r.name;
        EXPECT_EQ(ticks_until(l.t1_expiry), 144) << r.name;
        EXPECT_EQ(l.vr, 0) << r.name << ": nothing taken";
        EXPECT_EQ(l.remote_busy, 0) << r.name;
        EXPECT_EQ(filled_slots(0), 2) << r.name << ": kept until the new link starts";
        EXPECT_EQ(stored_text(0), "** Fatal -- Bad N(R) received.  Resetting link...\n") << r.name;
        // The peer's UA starts the new link; the data goes again from N(S) 0.
        receive(0, PEER, CONTROL_UA_F, RESP);
        EXPECT_EQ(l.state, LINK_CONNECTED) << r.name;
        EXPECT_EQ(l.vs + l.vr + l.n_slots_used, 0) << r.name;
        EXPECT_EQ(l.data_q.count, 300u) << r.name;
        poll_pass();
        sent = take_sent(0);
        ASSERT_EQ(sent.size(), 2u) << r.name;
        EXPECT_EQ(sent[0].ns(), 0) << r.name;
        EXPECT_EQ(sent[1].ns(), 1) << r.name;
        EXPECT_EQ(sent[0].info + sent[1].info, data) << r.name;
        fresh_links();
    }
}

// After a rewind V(S) is back at the oldest unacknowledged frame. A late
// acknowledgement of frames sent before it is taken: they do not go again,
// copies of them queued again are taken back, and the frame that carries it
// counts (an I frame's information is shown). Only an N(R) beyond every
// frame built re-establishes the link.
TEST_F(link_test, LateAcknowledgementAfterARewindIsTaken)
{
    struct row {
        const char *name;
        bool by_poll;       // the rewind comes from the final answer to a T1 poll, else from REJ 0
        bool queued_again;  // a pass after the rewind queued the frames again
        uint8_t control;    // the late frame, from the peer
        uint8_t cmd_resp;
        const char *info;
        const char *sent;   // what the next pass sends
        const char *shown;
    } rows[] = {
        {"RR 2 after REJ", false, false, s_control(FRAME_RR, 2), RESP, "", "", ""},
        {"RR 2 after REJ, frames queued again", false, true, s_control(FRAME_RR, 2), RESP, "", "", ""},
        {"RR 1 after REJ: frame 1 only", false, false, s_control(FRAME_RR, 1), RESP, "", "I1", ""},
        {"I frame with N(R) 2 after the poll's final", true, false, i_control(2, 0), CMD, "d", "RR1", "d"},
    };
    for (const row &r : rows) {
        connect_out(0);
        const link_control &l = AX25_control[0];
        ASSERT_EQ(send_text(0, numbered_text(300)).size(), 2u) << r.name;  // N(S) 0 and 1 out
        if (r.by_poll) {
            fake_clock_advance_ticks(uint32_t(ticks_until(l.t1_expiry)));
            poll_pass();
            ASSERT_EQ(l.state, LINK_POLLING) << r.name;
            take_sent(0);
            receive(0, PEER, s_control(FRAME_RR, 0, true), RESP);
        } else {
            receive(0, PEER, s_control(FRAME_REJ, 0), RESP);
        }
        ASSERT_EQ(l.n_outstanding, 0) << r.name;
        if (r.queued_again) {
            poll_pass();
            ASSERT_EQ(tx_queue[0].count, 2) << r.name;
        }
        receive(0, PEER, r.control, r.cmd_resp, r.info);
        poll_pass();
        std::string sent;
        for (const wire_frame &w : take_sent(0)) {
            sent += sent.empty() ? "" : " ";
            sent += w.type() == FRAME_I ? "I" + std::to_string(w.ns()) : "RR" + std::to_string(w.nr());
        }
        EXPECT_EQ(sent, r.sent) << r.name;
        EXPECT_EQ(stored_text(0), r.shown) << r.name;
        // A poll is over only with a final answer.
        EXPECT_EQ(l.state, r.by_poll ? LINK_POLLING : LINK_CONNECTED) << r.name;
        expect_link_consistent(0, r.name);
        fresh_links();
    }
    connect_out(0);
    ASSERT_EQ(send_text(0, numbered_text(300)).size(), 2u);
    receive(0, PEER, s_control(FRAME_REJ, 0), RESP);
    receive(0, PEER, s_control(FRAME_RR, 3), RESP);
    std::vector<wire_frame> sent = take_sent(0);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].control, CONTROL_SABM);
}

// A rewind while frames of the window still wait in the transmit queue
// (the channel was busy): each N(S) goes out once in the next key-up.
TEST_F(link_test, RewindTakesBackFramesStillQueued)
{
    struct row {
        const char *name;
        bool polling;   // the rewind comes from the final answer to a poll
    } rows[] = {
        {"REJ while connected", false},
        {"final RR while polling", true},
    };
    cfg.max_outstanding = 7;
    for (const row &r : rows) {
        connect_out(0);
        const link_control &l = AX25_control[0];
        ASSERT_EQ(link_send(0, numbered_text(2 * 256).data(), 2 * 256), 1);
        poll_pass();
        if (r.polling) {
            take_sent(0);  // frames 0 and 1 went out; the poll goes too
            fake_clock_advance_ticks(uint32_t(ticks_until(l.t1_expiry)));
            poll_pass();
            ASSERT_EQ(l.state, LINK_POLLING) << r.name;
            take_sent(0);
        }
        // Frames 2 to 4 (or 0 to 2) are queued but the channel stays busy.
        ASSERT_EQ(link_send(0, numbered_text(3 * 256).data(), 3 * 256), 1);
        poll_pass();
        ASSERT_EQ(tx_queue[0].count, r.polling ? 3 : 5) << r.name;
        receive(0, PEER, r.polling ? s_control(FRAME_RR, 0, true) : s_control(FRAME_REJ, 0), RESP);
        poll_pass();
        std::vector<wire_frame> sent = take_sent(0);
        std::string ns;
        for (const wire_frame &w : sent) {
            EXPECT_EQ(w.type(), FRAME_I) << r.name;
            ns += char('0' + w.ns());
        }
        EXPECT_EQ(ns, "01234") << r.name << ": the window once, in order";
        EXPECT_EQ(l.n_outstanding, 5) << r.name;
        expect_link_consistent(0, r.name);
        fresh_links();
    }
}

TEST_F(link_test, SequenceNumbersWrap)
{
    connect_out(0);
    // Eleven frames, acknowledged as they go: N(S) runs 0..7, 0..2.
    std::string sent_ns;
    for (int i = 0; i < 11; ++i) {
        std::vector<wire_frame> sent = send_text(0, "x");
        ASSERT_EQ(sent.size(), 1u);
        sent_ns += char('0' + sent[0].ns());
        receive(0, PEER, s_control(FRAME_RR, (i + 1) & 7), RESP);
        ASSERT_EQ(AX25_control[0].n_outstanding, 0) << i;
    }
    EXPECT_EQ(sent_ns, "01234567012");
    // Across the wrap: frames 3..7 and 0 outstanding, RR 1 releases all.
    cfg.max_outstanding = 7;
    std::vector<wire_frame> sent = send_text(0, numbered_text(256 * 6));
    ASSERT_EQ(sent.size(), 6u);
    EXPECT_EQ(sent[5].ns(), 0);
    receive(0, PEER, s_control(FRAME_RR, 7), RESP);
    EXPECT_EQ(AX25_control[0].n_outstanding, 2);
    receive(0, PEER, s_control(FRAME_RR, 1), RESP);
    EXPECT_EQ(AX25_control[0].n_outstanding, 0);
    expect_link_consistent(0, "after the wrap");
    // N(R) 2 lies beyond V(S) 1 across the wrap: the link is established again.
    receive(0, PEER, s_control(FRAME_RR, 2), RESP);
    EXPECT_EQ(AX25_control[0].state, LINK_CONNECTING);
}

TEST_F(link_test, DeliveryKeepsTheRecordAndShowsLineFeeds)
{
    connect_out(0);
    ax25_frame f = peer_frame(0, PEER, i_control(0, 0), CMD, "one\rtwo\r");
    process_incoming_AX25(&f);
    EXPECT_EQ(stored_lines(0), (std::vector<std::string>{"one\n", "two\n", ""}));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(f.info), f.info_len), "one\rtwo\r")
        << "the caller's record is turned back";
    // A remote command line is shown, then the interpreter's reply.
    receive(0, PEER, i_control(0, 1), CMD, "\\\\HELP\r");
    EXPECT_EQ(stored_text(0).rfind("one\ntwo\n\\\\HELP\nAvailable Velmorix remote commands", 0), 0u)
        << stored_text(0);
    receive(0, PEER, i_control(0, 2), CMD, "\\\\" + std::string(254, 'x'));
    EXPECT_EQ(AX25_control[0].vr, 3) << "a long command line is taken whole";
}
