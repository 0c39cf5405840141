// Recovery and robustness: two link ends of this station (session 0 and
// session 1) talking through a channel that loses chosen frames, and random
// frames fed to a link in every state.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "ax25/link_fixture.h"

namespace {

// What the channel has carried so far in one direction.
struct direction_counts {
    int frames = 0;
    int i_frames = 0;
    int rr_frames = 0;
    int ua_frames = 0;
};

// Decides whether the channel loses a frame, from what it carried before it.
using loss_rule = std::function<bool(const direction_counts &, const wire_frame &)>;

// The two ends share one simulated channel; a frame sent by one session is
// received by the other, unless the rule drops it.
class channel_test : public link_test {
protected:
    direction_counts counts[2];
    uint32_t dropped = 0;

    // One poll pass of the station, then the channel carries what was queued.
    void step(const loss_rule &lose)
    {
        poll_pass();
        for (int s = 0; s < 2; ++s) {
            for (const wire_frame &w : take_sent(s)) {
                EXPECT_TRUE(w.fcs_ok);
                direction_counts &c = counts[s];
                bool lost = lose(c, w);
                ++c.frames;
                c.i_frames += w.type() == FRAME_I;
                c.rr_frames += w.type() == FRAME_RR;
                c.ua_frames += w.type() == FRAME_UA;
                if (lost) {
                    ++dropped;
                    continue;
                }
                receive(record_of(w, 1 - s));
            }
        }
        fake_clock_advance_ticks(1);
    }

    bool settled(int s) const
    {
        const link_control &l = AX25_control[s];
        return l.state == LINK_CONNECTED && l.data_q.count == 0 && l.n_slots_used == 0;
    }
};

// Text with line ends, different for each direction.
std::string transfer_text(char first, size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += (i % 61 == 60) ? '\n' : char(first + i % 26);
    return s;
}

} // namespace

TEST_F(channel_test, TransfersSurviveLostFrames)
{
    struct row {
        const char *name;
        loss_rule lose;
    } rows[] = {
        {"nothing lost", [](const direction_counts &, const wire_frame &) { return false; }},
        {"the first I frame",
         [](const direction_counts &c, const wire_frame &w) { return w.type() == FRAME_I && c.i_frames == 0; }},
        // the seventh I frame closes the first full window
        {"the last of a window",
         [](const direction_counts &c, const wire_frame &w) { return w.type() == FRAME_I && c.i_frames == 6; }},
        {"an RR",
         [](const direction_counts &c, const wire_frame &w) { return w.type() == FRAME_RR && c.rr_frames == 0; }},
        // the connect UA and the disconnect UA
        {"a UA",
         [](const direction_counts &c, const wire_frame &w) { return w.type() == FRAME_UA && c.ua_frames == 0; }},
        {"every third frame", [](const direction_counts &c, const wire_frame &) { return c.frames % 3 == 2; }},
        // a fifth of all frames, chosen at random (seeded)
        {"a random fifth",
         [rng = std::mt19937(5)](const direction_counts &, const wire_frame &) mutable { return rng() % 5 == 0; }},
    };
    const std::string a_to_b = transfer_text('a', 20000);
    const std::string b_to_a = transfer_text('A', 20000);
    for (const row &r : rows) {
        counts[0] = counts[1] = direction_counts{};
        dropped = 0;
        set_path(0, "VM0ABC-1");
        open_AX25_link(0);
        bool queued[2] = {false, false};
        bool closing = false;
        int steps = 0;
        for (; steps < 400000; ++steps) {
            for (int s = 0; s < 2; ++s)
                if (!queued[s] && AX25_control[s].state == LINK_CONNECTED) {
                    const std::string &text = s == 0 ? a_to_b : b_to_a;
                    ASSERT_EQ(link_send(s, text.data(), uint16_t(text.size())), 1) << r.name;
                    queued[s] = true;
                }
            if (!closing && queued[0] && queued[1] && settled(0) && settled(1)) {
                close_AX25_link(0);
                closing = true;
            }
            if (closing && AX25_control[0].state == LINK_DISCONNECTED &&
                AX25_control[1].state == LINK_DISCONNECTED)
                break;
            step(r.lose);
            if (HasFailure())
                return;
        }
        ASSERT_TRUE(closing) << r.name << ": the transfers did not finish";
        ASSERT_LT(steps, 400000) << r.name << ": the disconnect did not finish";
        // The data intact and in order, between the connect and disconnect notices.
        EXPECT_EQ(stored_text(1), "***** CONNECTED to VM0ABC\n" + a_to_b +
                                      "***** DISCONNECTED from VM0ABC    (remote)\n")
            << r.name;
        EXPECT_EQ(stored_text(0), "***** CONNECTED to VM0ABC-1\nWelcome.\n" + b_to_a +
                                      "***** DISCONNECTED from VM0ABC-1\n")
            << r.name;
        EXPECT_EQ(AX25_control[0].disc_reason, REASON_LOCAL) << r.name;
        EXPECT_EQ(AX25_control[1].disc_reason, REASON_REMOTE) << r.name;
        for (int s = 0; s < 2; ++s) {
            const link_control &l = AX25_control[s];
            EXPECT_EQ(l.t1_expiry, 0u) << r.name;
            EXPECT_EQ(l.t3_expiry, 0u) << r.name;
            EXPECT_EQ(l.vs + l.vr + l.n_outstanding + l.n_slots_used + l.retries, 0) << r.name;
            EXPECT_EQ(l.data_q.head, nullptr) << r.name;
            EXPECT_EQ(filled_slots(s), 0) << r.name;
            EXPECT_EQ(tx_queue[s].count, 0) << r.name;
        }
        if (std::string(r.name) != "nothing lost") {
            EXPECT_GT(dropped, 0u) << r.name;
        }
        fresh_links();
    }
}

TEST_F(link_test, RandomFramesInEveryState)
{
    const uint16_t states[] = {LINK_DISCONNECTED, LINK_CONNECTING, LINK_DISCONNECTING, LINK_CONNECTED,
                               LINK_POLLING};
    const char *senders[] = {PEER, PEER, PEER, STRANGER};
    for (uint16_t state : states) {
        for (uint32_t seed = 1; seed <= 40; ++seed) {
            std::mt19937 rng(seed * 7919u + state);
            auto pick = [&rng](uint32_t n) { return uint32_t(rng() % n); };
            set_path(0, PEER);
            if (state != LINK_DISCONNECTED)
                open_AX25_link(0);
            if (state >= LINK_CONNECTED || state == LINK_DISCONNECTING)
                receive(0, PEER, CONTROL_UA_F, CMD_RESP_RESPONSE);
            if (state == LINK_DISCONNECTING)
                close_AX25_link(0);
            if (state == LINK_POLLING) {
                fake_clock_advance_ticks(60 * 18);
                poll_pass();
            }
            ASSERT_EQ(AX25_control[0].state, state);
            std::string where = "state " + std::to_string(state) + " seed " + std::to_string(seed);
            for (int event = 0; event < 200; ++event) {
                ax25_frame f = peer_frame(0, senders[pick(4)], uint8_t(pick(256)), uint8_t(pick(3)));
                f.n_digis = uint16_t(pick(8));
                for (int i = 0; i < f.n_digis; ++i)
                    f.digis[i] = addr("RELAY");
                f.info_len = uint16_t(pick(4) ? pick(20) : pick(257));
                for (int i = 0; i < f.info_len; ++i)
                    f.info[i] = uint8_t(pick(256));
                if (f.info_len >= 2 && pick(8) == 0)
                    f.info[0] = f.info[1] = '\\';
                process_incoming_AX25(&f);
                switch (pick(6)) {
                case 0:
                    link_send(0, "some data\n", 10);
                    break;
                case 1:
                    fake_clock_advance_ticks(pick(3000));
                    break;
                case 2:
                    if (pick(10) == 0)
                        close_AX25_link(0);
                    break;
                default:
                    break;
                }
                poll_pass();
                for (const wire_frame &w : take_sent(0))
                    EXPECT_TRUE(w.fcs_ok) << where;
                expect_link_consistent(0, where + " event " + std::to_string(event));
                if (HasFailure())
                    return;
            }
            fresh_links();
        }
    }
}
