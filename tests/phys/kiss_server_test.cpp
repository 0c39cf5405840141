// One client of the channel's KISS server: the channel access it may set,
// each value against its cap, and the summary of the messages a client can
// make the server repeat.
#include "phys/kiss_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "phys/kiss.h"
#include "support/test_support.h"

namespace {

using bytes = std::vector<uint8_t>;

bool same(const kiss_client_access &a, const kiss_client_access &b)
{
    return a.txdelay == b.txdelay && a.persistence == b.persistence && a.slot_time == b.slot_time;
}

// The count a line carries: 1 for itself and N for "(and N more like it)".
long messages_in(const std::string &line)
{
    size_t at = line.find(" (and ");
    return 1 + (at == std::string::npos ? 0 : std::atol(line.c_str() + at + 6));
}

constexpr uint64_t MS = 1000000;

} // namespace

TEST(KissServer, ChannelAccessIsCappedToWhatTheChannelTolerates)
{
    const kiss_client_access d = KISS_CLIENT_DEFAULTS;
    struct row {
        const char *what;
        uint8_t command;
        bytes data;
        kiss_client_frame is;
        kiss_client_access after;  // starting from the defaults
        uint16_t start_flags;      // for the TXDELAY after
    } rows[] = {
        {"TXDELAY 0: one flag", 0x01, {0}, KISS_CLIENT_SET, {0, d.persistence, d.slot_time}, 1},
        {"TXDELAY 30", 0x01, {30}, KISS_CLIENT_SET, {30, d.persistence, d.slot_time}, 45},
        {"TXDELAY 50, the cap", 0x01, {50}, KISS_CLIENT_SET, {50, d.persistence, d.slot_time}, 75},
        {"TXDELAY 51", 0x01, {51}, KISS_CLIENT_SET, {50, d.persistence, d.slot_time}, 75},
        {"TXDELAY 255", 0x01, {255}, KISS_CLIENT_SET, {50, d.persistence, d.slot_time}, 75},
        {"TXDELAY without a value", 0x01, {}, KISS_CLIENT_SET, {0, d.persistence, d.slot_time}, 1},
        {"TXDELAY takes its first byte", 0x01, {20, 99}, KISS_CLIENT_SET, {20, d.persistence, d.slot_time}, 30},
        {"P 0", 0x02, {0}, KISS_CLIENT_SET, {d.txdelay, 0, d.slot_time}, 50},
        {"P 127, the cap", 0x02, {127}, KISS_CLIENT_SET, {d.txdelay, 127, d.slot_time}, 50},
        {"P 128", 0x02, {128}, KISS_CLIENT_SET, {d.txdelay, 127, d.slot_time}, 50},
        {"P 255", 0x02, {255}, KISS_CLIENT_SET, {d.txdelay, 127, d.slot_time}, 50},
        {"SLOTTIME 0", 0x03, {0}, KISS_CLIENT_SET, {d.txdelay, d.persistence, 5}, 50},
        {"SLOTTIME 4", 0x03, {4}, KISS_CLIENT_SET, {d.txdelay, d.persistence, 5}, 50},
        {"SLOTTIME 5, the floor", 0x03, {5}, KISS_CLIENT_SET, {d.txdelay, d.persistence, 5}, 50},
        {"SLOTTIME 255", 0x03, {255}, KISS_CLIENT_SET, {d.txdelay, d.persistence, 255}, 50},
        {"TXTAIL 255: the channel closes with its own flags", 0x04, {255}, KISS_CLIENT_IGNORED, d, 50},
        {"FULLDUPLEX 1: still waits for a clear channel", 0x05, {1}, KISS_CLIENT_IGNORED, d, 50},
        {"SETHARDWARE", 0x06, {1, 2, 3}, KISS_CLIENT_IGNORED, d, 50},
        {"RETURN", 0xFF, {}, KISS_CLIENT_IGNORED, d, 50},
        {"TXDELAY for port 1", 0x11, {255}, KISS_CLIENT_OTHER_PORT, d, 50},
        {"P for port 15", 0xF2, {255}, KISS_CLIENT_OTHER_PORT, d, 50},
        {"command 7", 0x07, {1}, KISS_CLIENT_UNKNOWN, d, 50},
        {"command 15", 0x0F, {}, KISS_CLIENT_UNKNOWN, d, 50},
        {"data", 0x00, {0x41}, KISS_CLIENT_DATA, d, 50},
        {"empty data", 0x00, {}, KISS_CLIENT_EMPTY, d, 50},
    };
    for (const row &r : rows) {
        kiss_client_access a = KISS_CLIENT_DEFAULTS;
        EXPECT_EQ(kiss_client_take(&a, r.command, r.data.data(), uint16_t(r.data.size())), r.is) << r.what;
        EXPECT_TRUE(same(a, r.after)) << r.what << ": " << int(a.txdelay) << " " << int(a.persistence) << " "
                                      << int(a.slot_time);
        EXPECT_EQ(kiss_start_flags(a.txdelay), r.start_flags) << r.what;
    }
}

TEST(KissServer, RandomCommandFramesLeaveTheAccessWithinItsCaps)
{
    std::mt19937 rng(fuzz_seed(2711));
    std::uniform_int_distribution<int> byte(0, 255), length(0, 4);
    kiss_client_access a = KISS_CLIENT_DEFAULTS;
    for (int i = 0; i < 20000; ++i) {
        uint8_t command = uint8_t(byte(rng) % 4 ? byte(rng) & 0x0F : byte(rng));
        bytes data(size_t(length(rng)));
        for (uint8_t &b : data)
            b = uint8_t(byte(rng));
        kiss_client_access before = a;
        kiss_client_frame is = kiss_client_take(&a, command, data.data(), uint16_t(data.size()));
        ASSERT_LE(a.txdelay, KISS_CLIENT_TXDELAY_MAX) << i;
        ASSERT_LE(a.persistence, KISS_CLIENT_PERSISTENCE_MAX) << i;
        ASSERT_GE(a.slot_time, KISS_CLIENT_SLOT_TIME_MIN) << i;
        // Only a channel-access command for port 0 changes anything.
        if (is != KISS_CLIENT_SET)
            ASSERT_TRUE(same(a, before)) << i << " command " << int(command);
        else
            ASSERT_TRUE(command >= KISS_TXDELAY && command <= KISS_SLOTTIME) << i;
    }
}

TEST(KissServer, RepeatedMessagesMakeALineASecondThatCountsTheOthers)
{
    kiss_notices n{};
    // The first of a kind goes out at once; the next within the second are
    // held, whatever another kind does meanwhile.
    EXPECT_EQ(kiss_notice(&n, KISS_NOTICE_OTHER_PORT, "port 1", 0), "port 1");
    for (int i = 2; i <= 6; ++i)
        EXPECT_EQ(kiss_notice(&n, KISS_NOTICE_OTHER_PORT, "port " + std::to_string(i), uint64_t(i) * 100 * MS), "");
    EXPECT_EQ(kiss_notice(&n, KISS_NOTICE_UNKNOWN, "unknown", 500 * MS), "unknown");
    // Once the second is up, the latest held goes out with the count of the others.
    EXPECT_TRUE(kiss_notices_due(&n, 999 * MS, false).empty());
    EXPECT_EQ(kiss_notices_due(&n, 1000 * MS, false), std::vector<std::string>{"port 6 (and 4 more like it)"});
    EXPECT_TRUE(kiss_notices_due(&n, 1600 * MS, false).empty()) << "nothing held";
    // A summary is a line: the next message within its second is held, and
    // the one after that second carries the count.
    EXPECT_EQ(kiss_notice(&n, KISS_NOTICE_OTHER_PORT, "port 7", 1200 * MS), "");
    EXPECT_EQ(kiss_notice(&n, KISS_NOTICE_OTHER_PORT, "port 8", 2300 * MS), "port 8 (and 1 more like it)");
    // The client goes: whatever is held goes out at once.
    EXPECT_EQ(kiss_notice(&n, KISS_NOTICE_OTHER_PORT, "port 9", 2400 * MS), "");
    EXPECT_EQ(kiss_notice(&n, KISS_NOTICE_UNKNOWN, "unknown 2", 2400 * MS), "unknown 2");
    EXPECT_EQ(kiss_notice(&n, KISS_NOTICE_UNKNOWN, "unknown 3", 2450 * MS), "");
    EXPECT_EQ(kiss_notices_due(&n, 2500 * MS, true), (std::vector<std::string>{"port 9", "unknown 3"}));
}

TEST(KissServer, AFloodOfMessagesMakesFewLinesThatAddUp)
{
    // 100 000 messages of two kinds over 10 s, the due ones written as the
    // server writes them; the client goes at the end.
    kiss_notices n{};
    std::vector<std::string> lines;
    const int sent = 100000;
    for (int i = 0; i < sent; ++i) {
        uint64_t now = uint64_t(i) * 100000;  // every 0.1 ms
        std::string line =
            kiss_notice(&n, i % 3 ? KISS_NOTICE_BAD_ESCAPE : KISS_NOTICE_TOO_LONG, i % 3 ? "escape" : "long", now);
        if (!line.empty())
            lines.push_back(line);
        for (const std::string &due : kiss_notices_due(&n, now, false))
            lines.push_back(due);
    }
    for (const std::string &due : kiss_notices_due(&n, uint64_t(sent) * 100000, true))
        lines.push_back(due);
    long counted = 0;
    for (const std::string &line : lines)
        counted += messages_in(line);
    EXPECT_EQ(counted, sent);
    EXPECT_LE(lines.size(), 2u * (10 + 1)) << "a line a second of each kind, and the last ones";
}
