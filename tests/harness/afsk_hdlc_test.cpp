// The harness's line through the program's own transmitter and receiver:
// frames come back whole, the opening flags are the caller's, and the
// configuration record is left as the caller set it.
#include <gtest/gtest.h>

#include <cstring>

#include "config/cfg_file.h"
#include "harness/afsk_hdlc.h"
#include "phys/timer.h"
#include "platform/clock.h"

namespace {

// A UI frame APRS>N0CALL with `len` bytes of text.
afsk_bytes ui_frame(size_t len, uint8_t fill)
{
    afsk_bytes f = {0x82, 0xA0, 0xA4, 0xA6, 0x40, 0x40, 0xE0, 0x9C, 0x60, 0x86, 0x82, 0x98, 0x98, 0x61, 0x03, 0xF0};
    f.insert(f.end(), len, fill);
    return f;
}

} // namespace

TEST(AfskHdlc, RoundTripKeepsTheFramesAndLeavesTheConfigurationAlone)
{
    apply_default_config(cfg);
    // Values of the caller's that the line has no business replacing.
    cfg.tx_start_flags = 7;
    cfg.n_sessions = 3;
    config_record before = cfg;
    const std::vector<afsk_bytes> frames = {ui_frame(1, 0x7E), ui_frame(100, 0xFF), ui_frame(255, 0x00)};

    double end = 0, end_short = 0;
    afsk_line line = afsk_frames_to_line(frames, 30, 0.0, &end);
    afsk_frames_to_line(frames, 2, 0.0, &end_short);
    std::vector<afsk_rx_frame> got = afsk_line_to_frames({{line.transitions, end + 0.01}});

    EXPECT_EQ(std::memcmp(&cfg, &before, sizeof cfg), 0) << "the configuration record was changed";
    // 28 flags more are 224 bit times more.
    const double bit_s = double(BIT_TIME) / double(PIT_COUNTS_PER_SECOND);
    EXPECT_NEAR(end - end_short, 28 * 8 * bit_s, bit_s / 2);
    ASSERT_EQ(got.size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_TRUE(got[i].good) << i;
        EXPECT_EQ(afsk_bytes(got[i].bytes.begin(), got[i].bytes.end() - 2), frames[i]) << i;
    }
}
