// Transmit queues and the frame check sequence.
#include <gtest/gtest.h>

#include <cstring>

#include "phys/tx_queue.h"

namespace {

// The FCS bytes count in n but are not filled in, so "abc" gives n = 5. The caller owns the buffer
// until a queue accepts it.
rx_frame *frame_of(const char *text)
{
    rx_frame *f = new_frame_buffer();
    uint16_t len = uint16_t(std::strlen(text));
    std::memcpy(f->bytes, text, len);
    f->n = uint16_t(len + 2);  // the builder reserves the FCS bytes
    return f;
}

} // namespace

TEST(Fcs, KnownValuesAndTheCheck)
{
    rx_frame *f = frame_of("123456789");
    // The call compares the last two bytes with the computed FCS and also stores the right value,
    // so the same call returns 0 at first and 1 the second time.
    EXPECT_EQ(check_and_set_crc(f), 0) << "the reserved bytes were not the FCS";
    EXPECT_EQ(f->bytes[9], 0x6E) << "low byte first";
    EXPECT_EQ(f->bytes[10], 0x90);
    EXPECT_EQ(check_and_set_crc(f), 1) << "now it checks";
    f->bytes[3] ^= 0x01;
    EXPECT_EQ(check_and_set_crc(f), 0) << "one flipped bit is caught";
    EXPECT_EQ(compute_fcs(nullptr, 0), 0x0000);
    EXPECT_EQ(fcs_table[1], 0x1189);
    EXPECT_EQ(fcs_table[255], 0x0F78);
    free_frame_buffer(f);
}

TEST(TxQueue, FiftyFramesThenRefusal)
{
    // The counter runs on across tests, so only its growth is checked.
    uint32_t sent_before = n_tx_frames;
    for (int i = 0; i < TX_QUEUE_FRAMES; ++i)
        ASSERT_EQ(add_to_tx_queue(2, frame_of("abc")), 1) << i;
    EXPECT_EQ(tx_queue[2].count, 50);
    EXPECT_EQ(bytes_in_tx_queue(2), 250);
    rx_frame *extra = frame_of("xyz");
    EXPECT_EQ(add_to_tx_queue(2, extra), 0);
    EXPECT_EQ(tx_queue[2].count, 50);
    EXPECT_EQ(bytes_in_tx_queue(2), 250);
    // Index 3 is the first FCS byte after "xyz"; a value still 0 shows that the refused call
    // stored no FCS.
    EXPECT_EQ(extra->bytes[3], 0) << "a refused frame is left as it was";
    EXPECT_EQ(bytes_in_tx_queue(1), 0) << "queues are per session";
    release_sent_frames(2);
    EXPECT_EQ(bytes_in_tx_queue(2), 0);
    EXPECT_EQ(n_tx_frames - sent_before, 50u);
    // The queue did not take the refused frame, so it is freed here; the accepted ones went with
    // release_sent_frames.
    free_frame_buffer(extra);
}

TEST(TxQueue, WithdrawTakesOutTheChosenFramesAndKeepsTheOrder)
{
    const char *texts[] = {"keep1", "drop", "keep2", "dropped", "keep3"};
    for (const char *t : texts)
        ASSERT_EQ(add_to_tx_queue(1, frame_of(t)), 1);
    auto starts_with_drop = [](const rx_frame *f, const void *prefix) {
        return std::memcmp(f->bytes, prefix, 4) == 0;
    };
    EXPECT_EQ(withdraw_from_tx_queue(1, starts_with_drop, "drop"), 2);
    ASSERT_EQ(tx_queue[1].count, 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(tx_queue[1].frames[i]->bytes[4], '1' + i);
    // The three kept frames moved up to slots 0 to 2, and the slot after them is cleared.
    EXPECT_EQ(tx_queue[1].frames[3], nullptr);
    EXPECT_EQ(bytes_in_tx_queue(1), 3 * 7);
    EXPECT_EQ(withdraw_from_tx_queue(1, starts_with_drop, "drop"), 0);
    uint32_t sent_before = n_tx_frames;
    release_sent_frames(1);
    EXPECT_EQ(n_tx_frames - sent_before, 3u) << "withdrawn frames are not counted as sent";
}
