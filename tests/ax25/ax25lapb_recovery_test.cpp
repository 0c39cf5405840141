// Recovery and robustness: two link ends of this station (session 0 and
// session 1) talking through a channel that loses chosen frames while one
// end re-establishes the link, and random frames fed to a link in every state.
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

// One direction of the transfer, from a sender session to the other one:
// every byte handed to the sender, every byte the receiver took in
// sequence, and where a restart of the sender made the receiver see bytes
// again. When the sender's link restarts from sequence 0, the bytes it has
// not seen acknowledged go again: the receiver's stream goes on from the
// first of them, repeating those it already took (their acknowledgement was
// lost or never sent before the reset), and skipping none.
struct direction_record {
    std::string handed;      // bytes given to the sender's link, carriage returns as sent
    std::string taken;       // information the receiver took, in order
    size_t resume_at = 0;    // offset in `handed` of the receiver's next byte
    size_t taken_then = 0;   // size of `taken` when resume_at was fixed
    size_t repeated = 0;     // bytes the receiver takes twice
    std::string expected;    // `handed` as the receiver must take it, up to resume_at
};

// Bytes of a session's link that the peer has not acknowledged: its built
// frames and its data queue.
size_t unacknowledged_bytes(int s)
{
    size_t n = AX25_control[s].data_q.count;
    for (const ax25_frame *f : frame_slots[s])
        n += f ? f->info_len : 0;
    return n;
}

// The bytes waiting in a session's data queue, oldest first.
std::string queued_bytes(int s)
{
    std::string bytes;
    for (const data_queue_entry *e = AX25_control[s].data_q.oldest; e; e = e->newer)
        bytes.append(reinterpret_cast<const char *>(e->bytes), e->len);
    return bytes;
}

// Where two long texts first differ, for a failure message.
std::string first_difference(const std::string &got, const std::string &want)
{
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i])
        ++i;
    return "sizes " + std::to_string(got.size()) + " and " + std::to_string(want.size()) + ", first difference at " +
           std::to_string(i);
}

// Text as the session window shows it: carriage returns as line feeds.
std::string as_shown(std::string text)
{
    for (char &c : text)
        if (c == '\r')
            c = '\n';
    return text;
}

// The two ends share one simulated channel; a frame sent by one session is
// received by the other, unless the rule drops it. Besides carrying frames
// the channel keeps what each window must show and each direction must
// deliver, from the link events it sees.
class channel_test : public link_test {
protected:
    direction_counts counts[2];
    uint32_t dropped = 0;
    direction_record dir[2];  // dir[s]: from session s to the other
    std::string shown[2];     // what session s's window must show
    int restarts_by_peer[2] = {0, 0};
    std::string last_info[2][8];  // the last I frame session r received under each N(S)

    void reset_records()
    {
        counts[0] = counts[1] = direction_counts{};
        dropped = 0;
        dir[0] = dir[1] = direction_record{};
        shown[0] = shown[1] = "";
        restarts_by_peer[0] = restarts_by_peer[1] = 0;
    }

    // Hands text to a session's link, as the operator does.
    void queue_text(int s, const std::string &text)
    {
        ASSERT_EQ(link_send(s, text.data(), uint16_t(text.size())), 1);
        std::string sent = text;
        for (char &c : sent)
            if (c == '\n')
                c = '\r';
        dir[s].handed += sent;
    }

    // The link of session s restarts from sequence 0: the receiver's stream
    // of s's bytes goes on from the first byte s has not seen acknowledged.
    void sender_restarts(int s)
    {
        direction_record &d = dir[s];
        size_t acknowledged = d.handed.size() - unacknowledged_bytes(s);
        size_t reached = d.resume_at + (d.taken.size() - d.taken_then);
        ASSERT_LE(acknowledged, reached) << "session " << s << " saw bytes acknowledged that never arrived";
        ASSERT_GE(acknowledged, d.resume_at);
        d.expected += d.handed.substr(d.resume_at, reached - d.resume_at);
        d.repeated += reached - acknowledged;
        d.resume_at = acknowledged;
        d.taken_then = d.taken.size();
    }

    // Receives one frame at session r, noting what it delivers and the
    // link events it causes.
    void carry(const wire_frame &w, int r)
    {
        const link_control &l = AX25_control[r];
        uint16_t state = l.state;
        uint16_t vr = l.vr;
        bool was_connected = connected(r);
        if (w.type() == FRAME_SABM && was_connected)
            sender_restarts(r);  // the peer resets the link
        if (state == LINK_CONNECTING && (w.type() == FRAME_UA || w.type() == FRAME_SABM))
            sender_restarts(r);  // our own (re-)establishment is answered
        receive(record_of(w, r));
        if (w.type() == FRAME_I && was_connected && connected(r) && l.vr != vr) {
            // The frame taken, and after it those kept from earlier
            // receptions, as far as V(R) moved.
            std::string taken = w.info;
            for (int k = (w.ns() + 1) & 7; k != l.vr; k = (k + 1) & 7)
                taken += last_info[r][k];
            dir[1 - r].taken += taken;
            shown[r] += as_shown(taken);
        }
        if (w.type() == FRAME_I)
            last_info[r][w.ns()] = w.info;
        if (w.type() == FRAME_SABM && was_connected) {
            ++restarts_by_peer[r];
            if (!shown[r].empty() && shown[r].back() != '\n')
                shown[r] += '\n';
            shown[r] += "** Link reset by the other station.\n";
        }
        if (state != LINK_CONNECTED && state != LINK_POLLING && l.state == LINK_CONNECTED) {
            shown[r] += "***** CONNECTED to " + addr_text(l.frame.dest) + "\n";
            if (state == LINK_DISCONNECTED || w.type() == FRAME_SABM)
                dir[r].handed += queued_bytes(r);  // the welcome
        }
    }

    // The peer on session 1 loses its numbering (as after a frame reject)
    // and re-establishes the link while data flows both ways.
    void peer_resets_link()
    {
        ax25_frame frmr = peer_frame(1, MY_CALL, 0x87, CMD_RESP_RESPONSE, "abc");
        receive(frmr);
        ASSERT_EQ(AX25_control[1].state, LINK_CONNECTING);
        shown[1] += "** Fatal -- Frame reject received.  Resetting link...\n";
    }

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
                carry(w, 1 - s);
            }
        }
        fake_clock_advance_ticks(1);
    }

    // The bytes each direction must have delivered once the transfer is over.
    std::string expected_delivery(int s)
    {
        direction_record &d = dir[s];
        return d.expected + d.handed.substr(d.resume_at);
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

// 20 000 bytes each way through a channel that loses frames, while the peer
// on session 1 re-establishes the link once in the middle of the transfer.
TEST_F(channel_test, TransfersSurviveLostFramesAndAPeerReset)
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
        // the connect UA from session 1, the UA that answers the reset from session 0
        {"a UA",
         [](const direction_counts &c, const wire_frame &w) { return w.type() == FRAME_UA && c.ua_frames == 0; }},
        // a third of all frames, chosen at random (seeded); a strict period of three
        // would lock onto the retransmission cycle, whose bursts are multiples of three
        {"a random third",
         [rng = std::mt19937(4)](const direction_counts &, const wire_frame &) mutable { return rng() % 3 == 0; }},
        // a fifth of all frames, chosen at random (seeded)
        {"a random fifth",
         [rng = std::mt19937(5)](const direction_counts &, const wire_frame &) mutable { return rng() % 5 == 0; }},
    };
    const std::string a_to_b = transfer_text('a', 20000);
    const std::string b_to_a = transfer_text('A', 20000);
    for (const row &r : rows) {
        reset_records();
        set_path(0, "VM0ABC-1");
        open_AX25_link(0);
        bool queued[2] = {false, false};
        bool reset_done = false;
        bool closing = false;
        int steps = 0;
        for (; steps < 400000; ++steps) {
            for (int s = 0; s < 2; ++s)
                if (!queued[s] && AX25_control[s].state == LINK_CONNECTED) {
                    queue_text(s, s == 0 ? a_to_b : b_to_a);
                    queued[s] = true;
                }
            // Mid-transfer, right after session 1 took data it has not yet acknowledged.
            if (!reset_done && dir[0].taken.size() >= 8000 && AX25_control[1].ack_pending && connected(1)) {
                peer_resets_link();
                reset_done = true;
            }
            if (!closing && reset_done && queued[0] && queued[1] && settled(0) && settled(1)) {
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
        ASSERT_TRUE(reset_done) << r.name << ": the peer never reset the link";
        ASSERT_TRUE(closing) << r.name << ": the transfers did not finish";
        ASSERT_LT(steps, 400000) << r.name << ": the disconnect did not finish";
        // Every byte arrived in order; bytes arrived twice only where the
        // reset came before their acknowledgement reached the sender.
        EXPECT_TRUE(dir[0].taken == expected_delivery(0))
            << r.name << ": session 0 to session 1, " << first_difference(dir[0].taken, expected_delivery(0));
        EXPECT_TRUE(dir[1].taken == expected_delivery(1))
            << r.name << ": session 1 to session 0, " << first_difference(dir[1].taken, expected_delivery(1));
        EXPECT_EQ(dir[0].taken.size(), a_to_b.size() + dir[0].repeated) << r.name;
        EXPECT_EQ(dir[1].taken.size(), 9 + b_to_a.size() + dir[1].repeated) << r.name << ": the welcome and the text";
        EXPECT_GT(dir[0].repeated, 0u) << r.name << ": the bytes session 1 took just before the reset";
        EXPECT_GE(restarts_by_peer[0], 1) << r.name;
        // The windows: the data as taken, the notices where they fell.
        const std::string window1 = shown[1] + "***** DISCONNECTED from VM0ABC    (remote)\n";
        const std::string window0 = shown[0] + "***** DISCONNECTED from VM0ABC-1\n";
        EXPECT_TRUE(stored_text(1) == window1) << r.name << ": " << first_difference(stored_text(1), window1);
        EXPECT_TRUE(stored_text(0) == window0) << r.name << ": " << first_difference(stored_text(0), window0);
        EXPECT_EQ(shown[0].rfind("***** CONNECTED to VM0ABC-1\nWelcome.\n", 0), 0u) << r.name;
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
