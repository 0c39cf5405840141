// Beacons, datagrams and the connect welcome.
#include <gtest/gtest.h>

#include "ax25/link_fixture.h"

namespace {

class beacon_test : public link_test {
protected:
    void set_text(char *field, const char *text)
    {
        std::memset(field, 0, CFG_TEXT_LEN);
        std::strncpy(field, text, CFG_TEXT_LEN - 1);
    }

    // Runs the beacon check once a tick for `ticks` ticks; returns the ticks
    // (counted from the start of the run) at which a beacon went out.
    std::vector<uint32_t> beacons_over(uint32_t ticks)
    {
        std::vector<uint32_t> at;
        for (uint32_t t = 1; t <= ticks; ++t) {
            fake_clock_advance_ticks(1);
            beacon_if_needed(0);
            if (!take_sent(0).empty())
                at.push_back(t);
        }
        return at;
    }
};

} // namespace

TEST_F(beacon_test, IntervalSchedulesFromStartUp)
{
    cfg.beacon_interval = 600;
    beacon_if_needed(0);  // start-up: schedules, sends nothing
    EXPECT_TRUE(take_sent(0).empty());
    EXPECT_EQ(beacons_over(3 * 10800), (std::vector<uint32_t>{10800, 21600, 32400}));
}

TEST_F(beacon_test, OnRequestWithoutInterval)
{
    cfg.beacon_interval = 0;
    beacon_if_needed(0);
    beacon_if_needed(1);
    EXPECT_EQ(take_sent(0).size(), 1u) << "the send-beacon key";
    EXPECT_TRUE(beacons_over(30000).empty()) << "none afterwards";
}

TEST_F(beacon_test, OnRequestRestartsTheInterval)
{
    cfg.beacon_interval = 600;
    beacon_if_needed(0);
    fake_clock_advance_ticks(5000);
    beacon_if_needed(1);
    EXPECT_EQ(take_sent(0).size(), 1u);
    EXPECT_EQ(beacons_over(10800), (std::vector<uint32_t>{10800}));
}

TEST_F(beacon_test, FrameOverThePath)
{
    set_text(cfg.beacon_path, "BEACON via RELAY");
    set_text(cfg.beacon_message, "Hello\n");
    beacon_if_needed(1);
    std::vector<wire_frame> sent = take_sent(0);
    ASSERT_EQ(sent.size(), 1u);
    const wire_frame &w = sent[0];
    EXPECT_EQ(w.dest(), "BEACON");
    EXPECT_EQ(addr_text(w.path.src), MY_CALL);
    ASSERT_EQ(w.path.n_digis, 1);
    EXPECT_EQ(addr_text(w.path.digis[0]), "RELAY");
    EXPECT_EQ(w.cmd_resp, CMD_RESP_COMMAND);
    EXPECT_EQ(w.control, 0x03);
    EXPECT_EQ(w.pid, 0xF0);
    EXPECT_EQ(w.info, "Hello\r");
}

TEST_F(beacon_test, InvalidPathSendsNothingAndTheScheduleGoesOn)
{
    cfg.beacon_interval = 600;
    set_text(cfg.beacon_path, "TOOLONGCALL");
    beacon_if_needed(0);
    EXPECT_TRUE(beacons_over(10800).empty());
    set_text(cfg.beacon_path, "BEACON");
    EXPECT_EQ(beacons_over(10800), (std::vector<uint32_t>{10800}));
}

TEST_F(beacon_test, Datagrams)
{
    struct row {
        const char *name;
        const char *path;
        const char *message;
        int result;
        std::string info;  // sent information when result is 1
    } rows[] = {
        {"plain", "N0CALL", "Hi there\n", 1, "Hi there\r"},
        {"empty message", "N0CALL v A", "", 1, ""},
        {"seven digipeaters", "N0CALL v A,B,C,D,E,F,G", "x", 1, "x"},
        // one digipeater too many
        {"eight digipeaters", "N0CALL v A,B,C,D,E,F,G,H", "x", 0, ""},
        {"bad call", "N0CALL-16", "x", 0, ""},
    };
    for (const row &r : rows) {
        EXPECT_EQ(send_datagram(r.path, r.message), r.result) << r.name;
        std::vector<wire_frame> sent = take_sent(0);
        ASSERT_EQ(sent.size(), size_t(r.result)) << r.name;
        if (r.result) {
            EXPECT_EQ(sent[0].info, r.info) << r.name;
            EXPECT_EQ(sent[0].control, 0x03) << r.name;
            EXPECT_EQ(addr_text(sent[0].path.src), MY_CALL) << r.name;
        }
    }
}

TEST_F(beacon_test, WelcomeOnConnect)
{
    struct row {
        const char *name;
        std::vector<const char *> lines;  // configured welcome lines
        std::string first_data;
    } rows[] = {
        {"built in", {}, "Welcome.\r"},
        {"configured", {"Hello from VM0ABC.\n", "Leave mail with \\\\M.\n"},
         "Hello from VM0ABC.\rLeave mail with \\\\M.\r"},
    };
    for (const row &r : rows) {
        cfg.n_welcome_lines = uint16_t(r.lines.size());
        for (size_t i = 0; i < r.lines.size(); ++i)
            set_text(cfg.welcome_lines[i], r.lines[i]);
        receive(1, PEER, CONTROL_SABM, CMD_RESP_COMMAND);
        std::vector<wire_frame> ua = take_sent(1);
        ASSERT_EQ(ua.size(), 1u) << r.name;
        EXPECT_EQ(ua[0].control, CONTROL_UA_F) << r.name;
        poll_pass();
        std::vector<wire_frame> data = take_sent(1);
        ASSERT_EQ(data.size(), 1u) << r.name;
        EXPECT_EQ(data[0].type(), FRAME_I) << r.name;
        EXPECT_EQ(data[0].ns(), 0) << r.name;
        EXPECT_EQ(data[0].info, r.first_data) << r.name;
        fresh_links();
    }
}
