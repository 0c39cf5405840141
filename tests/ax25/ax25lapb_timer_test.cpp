// Link timers: T1 lengths, connect and disconnect retries, the idle-link
// poll, the poll that carries a short frame, giving up.
#include <gtest/gtest.h>

#include "ax25/link_fixture.h"
#include "phys/phys_rx.h"

namespace {

class timer_test : public link_test {
protected:
    // Advances to the link's next deadline and runs one pass; returns what was sent.
    std::vector<wire_frame> next_expiry(int s = 0)
    {
        const link_control &l = AX25_control[s];
        uint32_t t1 = l.t1_expiry, t3 = l.t3_expiry;
        uint32_t next = !t1 ? t3 : !t3 ? t1 : (int32_t(t1 - t3) < 0 ? t1 : t3);
        EXPECT_NE(next, 0u) << "a timer runs";
        int64_t wait = ticks_until(next);
        if (wait > 0)
            fake_clock_advance_ticks(uint32_t(wait));
        poll_pass();
        return take_sent(s);
    }
};

} // namespace

TEST_F(timer_test, AckTimerLength)
{
    struct row {
        const char *name;
        uint16_t ack_timeout;
        const char *path;
        uint16_t queued_before;  // bytes already in the transmit queue
        int64_t ticks;
    } rows[] = {
        // one hop of 8 s, the 17-byte SABM queued takes no whole second
        {"direct", 8, PEER, 0, 144},
        // 2 s for 331 queued bytes, 5 hops of 8 s
        {"two digipeaters, bytes queued", 8, "N0CALL v A,B", 300, 36 + 720},
        // 15 hops of an hour: beyond 16 bits
        {"seven digipeaters, an hour", 3600, "N0CALL v A,B,C,D,E,F,G", 0, 972000},
    };
    for (const row &r : rows) {
        cfg.ack_timeout = r.ack_timeout;
        if (r.queued_before) {
            rx_frame *f = new_frame_buffer();
            f->n = r.queued_before;
            ASSERT_EQ(add_to_tx_queue(0, f), 1);
        }
        set_path(0, r.path);
        open_AX25_link(0);
        EXPECT_EQ(ticks_until(AX25_control[0].t1_expiry), r.ticks) << r.name;
        fresh_links();
    }
}

TEST_F(timer_test, AckTimerAllowsForEveryFrameQueued)
{
    // Seven 256-byte frames take 12 s on the air: T1 covers all of them
    // whether they are queued in one pass or one per pass (as an upload
    // feeds them), and a frame queued later never pulls T1 in.
    struct row {
        const char *name;
        int per_pass;  // frames handed over per pass
        uint32_t ticks_between;
    } rows[] = {
        {"one pass", 7, 0},
        {"one frame per pass", 1, 0},
        {"one frame per pass, a tick apart", 1, 1},
    };
    for (const row &r : rows) {
        connect_out(0);
        take_sent(0);
        std::string block(256, 'x');
        for (int sent = 0; sent < 7; sent += r.per_pass) {
            for (int i = 0; i < r.per_pass; ++i)
                ASSERT_EQ(link_send(0, block.data(), uint16_t(block.size())), 1);
            flush_AX25();
            if (sent + r.per_pass < 7)
                fake_clock_advance_ticks(r.ticks_between);
        }
        ASSERT_EQ(tx_queue[0].count, 7) << r.name;
        uint32_t queued = bytes_in_tx_queue(0);
        EXPECT_EQ(queued * 8 / 1200, 12u) << r.name;
        EXPECT_EQ(ticks_until(AX25_control[0].t1_expiry), 12 * 18 + 144) << r.name;
        fresh_links();
    }
    // Six frames queued, then sent: a short seventh frame keeps the longer
    // deadline the six set.
    connect_out(0);
    std::string six(6 * 256, 'x');
    ASSERT_EQ(link_send(0, six.data(), uint16_t(six.size())), 1);
    flush_AX25();
    uint32_t deadline = AX25_control[0].t1_expiry;
    EXPECT_GT(ticks_until(deadline), 144);
    take_sent(0);
    ASSERT_EQ(link_send(0, "y", 1), 1);
    flush_AX25();
    ASSERT_EQ(take_sent(0).size(), 1u);
    EXPECT_EQ(AX25_control[0].t1_expiry, deadline);
}

// The air time of frames queued is counted once, whether they were queued
// before T1 started, with it, or after: T1 runs out one answer time (144
// ticks) after the last pass that still found them queued, never an
// allowance for them on top of that. The frames (12 s, 216 ticks, of air
// time) leave the queue 230 ticks after T1 starts; a pass runs every tick.
TEST_F(timer_test, QueuedAirTimeCountsOnce)
{
    struct row {
        const char *name;
        int queued;       // -1 before T1 starts, 0 with it, 1 after
        uint8_t expiry;   // what T1's expiry sends
    } rows[] = {
        {"another's frames queued, then the SABM", -1, CONTROL_SABM_P},
        {"the window queued and T1 started by it", 0, CONTROL_RR_PF},
        {"the SABM, then another's frames queued", 1, CONTROL_SABM_P},
    };
    constexpr uint32_t DRAINED_AT = 230;
    auto queue_others = [] {
        for (int i = 0; i < 6; ++i) {
            rx_frame *f = new_frame_buffer();
            f->n = 300;  // 1 800 bytes in all: 12 s
            ASSERT_EQ(add_to_tx_queue(0, f), 1);
        }
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        if (r.queued == 0) {
            connect_out(0);
            std::string window(7 * 256, 'x');
            ASSERT_EQ(link_send(0, window.data(), uint16_t(window.size())), 1);
            flush_AX25();
        } else {
            if (r.queued < 0)
                queue_others();
            set_path(0, PEER);
            open_AX25_link(0);
            if (r.queued > 0)
                queue_others();
        }
        uint32_t t = 0;
        std::vector<wire_frame> sent;
        while (sent.empty() && t < 2000) {
            fake_clock_advance_ticks(1);
            ++t;
            if (t == DRAINED_AT)
                release_sent_frames(0);  // the key-up ends
            poll_pass();
            if (t >= DRAINED_AT)
                sent = take_sent(0);
        }
        EXPECT_EQ(t, DRAINED_AT - 1 + 144);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].control, r.expiry);
        fresh_links();
    }
}

TEST_F(timer_test, T1ExpiresOnItsTick)
{
    set_path(0, PEER);
    open_AX25_link(0);
    take_sent(0);
    fake_clock_advance_ticks(143);
    poll_pass();
    EXPECT_TRUE(take_sent(0).empty());
    fake_clock_advance_ticks(1);
    poll_pass();
    std::vector<wire_frame> sent = take_sent(0);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].control, CONTROL_SABM_P);
    EXPECT_EQ(sent[0].cmd_resp, CMD_RESP_COMMAND);
    EXPECT_EQ(AX25_control[0].retries, 1);
}

TEST_F(timer_test, UnansweredConnectGivesUpAfterSeventeenSabms)
{
    cfg.max_retries = 16;
    set_path(0, PEER);
    uint32_t start = host_tick_count();
    open_AX25_link(0);
    std::vector<uint8_t> controls;
    for (const wire_frame &w : take_sent(0))
        controls.push_back(w.control);
    while (AX25_control[0].state == LINK_CONNECTING && controls.size() < 40)
        for (const wire_frame &w : next_expiry())
            controls.push_back(w.control);
    std::vector<uint8_t> expected(17, CONTROL_SABM_P);
    expected[0] = CONTROL_SABM;
    EXPECT_EQ(controls, expected);
    EXPECT_EQ(host_tick_count() - start, 17u * 144u) << "17 T1 periods";
    EXPECT_EQ(AX25_control[0].state, LINK_DISCONNECTED);
    EXPECT_EQ(AX25_control[0].disc_reason, REASON_TIMEOUT);
    // Connecting to disconnected: the one notice, with its reason.
    EXPECT_EQ(stored_text(0), "***** DISCONNECTED from N0CALL    (timeout)\n");
    EXPECT_EQ(row_text(output_row(0)), "***** DISCONNECTED from N0CALL    (timeout)");
    EXPECT_EQ(logged_notices(), std::vector<std::string>{"***** DISCONNECTED from N0CALL    (timeout) "});
    EXPECT_EQ(link_field(0), "");
}

TEST_F(timer_test, UnansweredDisconnectGivesUp)
{
    cfg.max_retries = 2;
    connect_out(0);
    close_AX25_link(0);
    EXPECT_EQ(first_control(take_sent(0)), CONTROL_DISC);
    EXPECT_EQ(first_control(next_expiry()), CONTROL_DISC_P);
    EXPECT_EQ(first_control(next_expiry()), CONTROL_DISC_P);
    EXPECT_TRUE(next_expiry().empty());
    EXPECT_EQ(AX25_control[0].state, LINK_DISCONNECTED);
    EXPECT_EQ(AX25_control[0].disc_reason, REASON_TIMEOUT);
}

TEST_F(timer_test, IdleLinkIsPolled)
{
    cfg.check_interval = 60;
    connect_out(0);
    fake_clock_advance_ticks(1079);
    poll_pass();
    EXPECT_TRUE(take_sent(0).empty());
    fake_clock_advance_ticks(1);
    poll_pass();
    std::vector<wire_frame> sent = take_sent(0);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].control, CONTROL_RR_PF);
    EXPECT_EQ(sent[0].cmd_resp, CMD_RESP_COMMAND);
    EXPECT_EQ(AX25_control[0].state, LINK_POLLING);
    EXPECT_EQ(AX25_control[0].retries, 1);
    EXPECT_EQ(link_field(0), "\x1B\x1A N0CALL");
    receive(0, PEER, s_control(FRAME_RR, 0, true), CMD_RESP_RESPONSE);
    EXPECT_EQ(AX25_control[0].state, LINK_CONNECTED);
    EXPECT_EQ(ticks_until(AX25_control[0].t3_expiry), 1080);
    EXPECT_EQ(AX25_control[0].t1_expiry, 0u);
    // 3 -> 4 -> 3 shows no notice and logs nothing beyond the connect.
    EXPECT_EQ(stored_text(0), "");
    EXPECT_EQ(logged_notices(), std::vector<std::string>{"***** CONNECTED to N0CALL     "});
    EXPECT_EQ(link_field(0), "\x1B\x1A N0CALL");
    EXPECT_EQ(window_indicator(0), slots("........"));
}

TEST_F(timer_test, PollCarriesAShortFrame)
{
    struct row {
        const char *name;
        uint16_t threshold;
        size_t frame_len;
        bool carries_data;
    } rows[] = {
        {"10 bytes under 20", 20, 10, true},
        {"20 bytes under 20", 20, 20, false},
        {"never with 0", 0, 1, false},
        {"always with 257", 257, 256, true},
    };
    for (const row &r : rows) {
        cfg.poll_data_threshold = r.threshold;
        connect_out(0);
        send_text(0, std::string(r.frame_len, 'd'));
        receive(0, PEER, i_control(0, 0), CMD_RESP_COMMAND, "x");  // V(R) 1
        poll_pass();
        take_sent(0);
        std::vector<wire_frame> sent = next_expiry();
        ASSERT_EQ(sent.size(), 1u) << r.name;
        const wire_frame &w = sent[0];
        EXPECT_EQ(w.cmd_resp, CMD_RESP_COMMAND) << r.name;
        EXPECT_TRUE(w.pf()) << r.name;
        EXPECT_EQ(w.nr(), 1) << r.name;
        if (r.carries_data) {
            EXPECT_EQ(w.type(), FRAME_I) << r.name;
            EXPECT_EQ(w.ns(), 0) << r.name;
            EXPECT_EQ(w.info.size(), r.frame_len) << r.name;
        } else {
            EXPECT_EQ(w.type(), FRAME_RR) << r.name;
        }
        EXPECT_EQ(AX25_control[0].state, LINK_POLLING) << r.name;
        fresh_links();
    }
}

TEST_F(timer_test, PollingGivesUpAfterMaxRetries)
{
    cfg.max_retries = 1;
    connect_out(0);
    EXPECT_EQ(first_control(next_expiry()), CONTROL_RR_PF);
    std::vector<wire_frame> sent = next_expiry();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].control, CONTROL_DM_F);
    EXPECT_EQ(sent[0].cmd_resp, CMD_RESP_RESPONSE);
    EXPECT_EQ(AX25_control[0].state, LINK_DISCONNECTED);
    EXPECT_EQ(AX25_control[0].disc_reason, REASON_TIMEOUT);
}

TEST_F(timer_test, UnacknowledgedFramesArePolledAndProgressClearsRetries)
{
    cfg.max_retries = 3;
    connect_out(0);
    send_text(0, std::string(100, 'a'));
    EXPECT_EQ(first_control(next_expiry()), CONTROL_RR_PF);
    EXPECT_EQ(first_control(next_expiry()), CONTROL_RR_PF);
    EXPECT_EQ(AX25_control[0].retries, 2);
    receive(0, PEER, s_control(FRAME_RR, 1), CMD_RESP_RESPONSE);
    EXPECT_EQ(AX25_control[0].retries, 0) << "an acknowledgement that releases a frame";
    EXPECT_EQ(AX25_control[0].state, LINK_POLLING) << "only a final response ends the poll";
}

TEST_F(timer_test, TimersStopAtEveryReset)
{
    connect_out(0);
    send_text(0, "abc");
    EXPECT_NE(AX25_control[0].t1_expiry, 0u);
    receive(0, PEER, CONTROL_DM_F, CMD_RESP_RESPONSE);
    EXPECT_EQ(AX25_control[0].t1_expiry, 0u);
    EXPECT_EQ(AX25_control[0].t3_expiry, 0u);
    fake_clock_advance_ticks(100000);
    poll_pass();
    EXPECT_TRUE(take_sent(0).empty());
}

TEST_F(timer_test, T1HoldsWhileNothingCanAnswer)
{
    // The SABM's T1 of 144 ticks stands still while the SABM still waits in
    // the transmit queue (however long), and over a busy channel up to one
    // answer time (144 ticks) per run. The spell starts 40 ticks after the
    // connect; the pass runs every tick.
    struct row {
        const char *name;
        bool queued;    // the SABM waits in the queue through the spell
        bool busy;      // frames are received through the spell
        uint32_t spell; // ticks
        uint32_t retry; // ticks after the connect when the SABM goes again
    } rows[] = {
        {"quiet channel", false, false, 400, 144},
        // queued from the connect until the pass of tick 440: 439 ticks held
        {"frame queued", true, false, 400, 583},
        {"channel busy for a while", false, true, 100, 244},
        {"channel busy for long", false, true, 400, 288},
    };
    for (const row &r : rows) {
        set_path(0, PEER);
        open_AX25_link(0);
        poll_pass();
        if (!r.queued)
            take_sent(0);
        uint32_t t = 0;
        while (AX25_control[0].retries == 0 && t < 2000) {
            fake_clock_advance_ticks(1);
            ++t;
            bool in_spell = t > 40 && t <= 40 + r.spell;
            if (in_spell && r.busy)
                rx_busy_tick = host_tick_count();
            if (r.queued && t == 40 + r.spell) {
                EXPECT_EQ(take_sent(0).size(), 1u) << r.name << ": the SABM leaves as the spell ends";
            }
            poll_pass();
        }
        EXPECT_EQ(t, r.retry) << r.name;
        std::vector<wire_frame> sent = take_sent(0);
        ASSERT_EQ(sent.size(), 1u) << r.name;
        EXPECT_EQ(sent[0].control, CONTROL_SABM_P) << r.name;
        fresh_links();
    }
}
