// What a key-up carries: the acknowledgements of the moment it starts.
// Replies and I frames queued while the peer's frames kept coming go with
// the newest N(R); one supervisory response at most, first; none when an I
// frame says the same; a poll answered once, ahead of the data; a reject
// only while the frame it asks for is still missing.
#include "ax25/dlink_tx.h"
#include "ax25/link_fixture.h"

namespace {

// What the session's key-up would carry now: the queue as the transmitter
// finds it once the link layer has brought it up to date.
std::vector<wire_frame> keyup(int s)
{
    bring_acks_up_to_date(s);
    return take_sent(s);
}

// A frame as the test shows it: "I NS=1 NR=3", "RR F NR=3", "REJ NR=1".
std::string shown(const wire_frame &w)
{
    std::string text;
    if (w.type() == FRAME_I)
        text = "I NS=" + std::to_string(w.ns());
    else if (w.type() == FRAME_RR)
        text = "RR";
    else if (w.type() == FRAME_REJ)
        text = "REJ";
    else
        text = "other";
    if (w.pf())
        text += w.cmd_resp == CMD_RESP_COMMAND ? " P" : " F";
    return text + " NR=" + std::to_string(w.nr());
}

std::vector<std::string> shown(const std::vector<wire_frame> &frames)
{
    std::vector<std::string> out;
    for (const wire_frame &w : frames) {
        EXPECT_TRUE(w.fcs_ok) << shown(w) << ": its check sequence follows its new control byte";
        out.push_back(shown(w));
    }
    return out;
}

// One step of a script: the peer's frame, or a pass of the link layer, or
// text of our own queued.
struct step {
    enum { PEER_I, PEER_POLL, PASS, OUR_TEXT } kind;
    int ns = 0;
    bool poll = false;
};

step peer_i(int ns, bool poll = false) { return {step::PEER_I, ns, poll}; }
step peer_poll() { return {step::PEER_POLL}; }
step pass() { return {step::PASS}; }
step our_text() { return {step::OUR_TEXT}; }

class keyup_test : public link_test {
protected:
    void run(const std::vector<step> &script)
    {
        for (const step &st : script) {
            switch (st.kind) {
            case step::PEER_I:
                receive(0, PEER, i_control(0, st.ns, st.poll), CMD_RESP_COMMAND, "data " + std::to_string(st.ns));
                break;
            case step::PEER_POLL:
                receive(0, PEER, s_control(FRAME_RR, 0, true), CMD_RESP_COMMAND);
                break;
            case step::PASS:
                poll_pass();
                break;
            case step::OUR_TEXT:
                EXPECT_EQ(link_send(0, "ours", 4), 1);
                break;
            }
        }
    }
};

} // namespace

TEST_F(keyup_test, EveryFrameGoesWithTheAcknowledgementOfItsKeyUp)
{
    struct row {
        const char *name;
        std::vector<step> script;
        std::vector<std::string> keyup;
    };
    const row rows[] = {
        {"a reply queued before more frames came goes with the newer N(R)",
         {peer_i(0), pass(), peer_i(1), pass(), peer_i(2), pass()},
         {"RR NR=3"}},
        {"an I frame carries the acknowledgement: no RR",
         {peer_i(0), pass(), our_text(), pass(), peer_i(1), pass()},
         {"I NS=0 NR=2"}},
        {"I frames built before more came carry the newer N(R)",
         {our_text(), pass(), our_text(), pass(), peer_i(0), peer_i(1)},
         {"I NS=0 NR=2", "I NS=1 NR=2"}},
        {"a poll is answered once, first, ahead of the data",
         {our_text(), pass(), peer_i(0), peer_poll(), peer_poll(), pass()},
         {"RR F NR=1", "I NS=0 NR=1"}},
        {"a poll answered among frames still coming has the latest N(R)",
         {peer_i(0, true), peer_i(1), pass()},
         {"RR F NR=2"}},
        {"two rejects for one missing frame: one goes",
         {peer_i(0), peer_i(2), pass(), peer_i(3), peer_i(2), pass()},
         {"REJ NR=1"}},
        {"a reject whose frame came while it waited becomes an acknowledgement",
         {peer_i(0), peer_i(2), pass(), peer_i(1), pass()},
         {"RR NR=3"}},
        {"a reject still stands beside I frames of ours",
         {our_text(), pass(), peer_i(0), peer_i(2), pass()},
         {"REJ NR=1", "I NS=0 NR=1"}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        connect_out();
        run(r.script);
        EXPECT_EQ(shown(keyup(0)), r.keyup);
        expect_link_consistent(0, r.name);
        fresh_links();
    }
}

// Other stations' frames in the session's queue (a repeat, a datagram) and
// the link's unnumbered frames keep their bytes and their places.
TEST_F(keyup_test, FramesNotOfTheLinkGoAsQueued)
{
    connect_out();
    ax25_frame ui{};
    ui.dest = addr("BEACON");
    ui.src = cfg.my_calls[0];
    ui.control = 0x03;
    ui.pid = PID_NO_LAYER3;
    ui.info_len = 2;
    std::memcpy(ui.info, "hi", 2);
    receive(0, PEER, i_control(0, 0), CMD_RESP_COMMAND, "x");
    poll_pass();  // RR NR=1
    ASSERT_EQ(send_AX25(0, &ui), 1);
    std::vector<uint8_t> ui_bytes(tx_queue[0].frames[1]->bytes, tx_queue[0].frames[1]->bytes + tx_queue[0].frames[1]->n);
    receive(0, PEER, i_control(0, 1), CMD_RESP_COMMAND, "y");
    std::vector<wire_frame> sent = keyup(0);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(shown(sent[0]), "RR NR=2");
    EXPECT_EQ(sent[1].bytes, ui_bytes);
}
