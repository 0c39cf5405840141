// The link data queues: line ends, extraction across entries, large counts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ax25/data_q.h"
#include "platform/memory.h"

namespace {

// Everything the queue still holds, oldest first, without changing it.
std::string contents(const data_queue &q)
{
    std::vector<std::string> newest_first;
    for (const data_queue_entry *e = q.head; e; e = e->next)
        newest_first.emplace_back(reinterpret_cast<const char *>(e->bytes), e->len);
    std::string s;
    for (auto it = newest_first.rbegin(); it != newest_first.rend(); ++it)
        s += *it;
    return s;
}

int n_entries(const data_queue &q)
{
    int n = 0;
    for (const data_queue_entry *e = q.head; e; e = e->next)
        ++n;
    return n;
}

} // namespace

TEST(DataQueue, AddTurnsLineFeedsIntoCarriageReturns)
{
    data_queue q{};
    EXPECT_EQ(add_to_data_queue(&q, "AB\n", 3), 1);
    EXPECT_EQ(q.count, 3u);
    EXPECT_EQ(contents(q), "AB\r");
    EXPECT_EQ(add_to_data_queue(&q, "", 0), 1) << "nothing to store is a success";
    EXPECT_EQ(n_entries(q), 1) << "and creates no entry";
    initialize_data_queue(&q);
    EXPECT_EQ(q.head, nullptr);
    EXPECT_EQ(q.count, 0u);
}

TEST(DataQueue, ExtractTakesOldestFirstAcrossEntries)
{
    struct row {
        const char *name;
        std::vector<std::string> blocks;  // added in this order
        uint16_t request;
        std::string taken;
        std::string left;
        int entries_left;
        int own_frame = -1;  // the block queued as a frame of its own, -1 for none
    } rows[] = {
        // all of the first two and 3 bytes of the third
        {"3+4+5 take 10", {"abc", "defg", "hijkl"}, 10, "abcdefghij", "kl", 1},
        // the rest of a single entry moves to its front
        {"5 take 2", {"abcde"}, 2, "ab", "cde", 1},
        // a request beyond the count takes what there is
        {"short queue", {"ab", "c"}, 256, "abc", "", 0},
        // an entry that ends exactly at the request is removed
        {"exact", {"ab", "cd"}, 2, "ab", "cd", 1},
        // nothing queued copies nothing
        {"empty", {}, 10, "", "", 0},
        // a block marked as a frame of its own starts one, and ends it
        {"marked block after bytes", {"abc", "\\\\M\r", "def"}, 256, "abc", "\\\\M\rdef", 2, 1},
        {"marked block first", {"\\\\M\r", "def"}, 256, "\\\\M\r", "def", 1, 0},
        // longer than the request it is cut as any block
        {"marked block cut", {"\\\\TYPE X\r"}, 4, "\\\\TY", "PE X\r", 1, 0},
    };
    for (const row &r : rows) {
        data_queue q{};
        for (size_t i = 0; i < r.blocks.size(); ++i)
            ASSERT_EQ(add_to_data_queue(&q, r.blocks[i].data(), uint16_t(r.blocks[i].size()), int(i) == r.own_frame), 1)
                << r.name;
        char out[300] = {};
        uint16_t n = extract_data_from_queue(&q, out, r.request);
        EXPECT_EQ(std::string(out, n), r.taken) << r.name;
        EXPECT_EQ(contents(q), r.left) << r.name;
        EXPECT_EQ(q.count, r.left.size()) << r.name;
        EXPECT_EQ(n_entries(q), r.entries_left) << r.name;
        initialize_data_queue(&q);
    }
}

TEST(DataQueue, FirstAndRemoveFirst)
{
    data_queue q{};
    remove_data_queue_first(&q);  // nothing happens on an empty queue
    EXPECT_EQ(get_data_queue_first(&q), nullptr);
    add_to_data_queue(&q, "old", 3);
    add_to_data_queue(&q, "newer", 5);
    ASSERT_NE(get_data_queue_first(&q), nullptr);
    EXPECT_EQ(get_data_queue_first(&q)->len, 3);
    remove_data_queue_first(&q);
    EXPECT_EQ(q.count, 5u);
    EXPECT_EQ(contents(q), "newer");
    initialize_data_queue(&q);
}

TEST(DataQueue, CountHoldsMoreThan65535Bytes)
{
    // A whole file queued at once: 300 blocks of 1000 bytes.
    data_queue q{};
    std::string block(1000, 'x');
    for (int i = 0; i < 300; ++i) {
        block[0] = char('A' + i % 26);
        ASSERT_EQ(add_to_data_queue(&q, block.data(), uint16_t(block.size())), 1);
    }
    EXPECT_EQ(q.count, 300000u);
    char out[256];
    uint32_t total = 0;
    int blocks_seen = 0;
    while (uint16_t n = extract_data_from_queue(&q, out, sizeof out)) {
        for (uint16_t i = 0; i < n; ++i)
            if (out[i] != 'x') {
                EXPECT_EQ(out[i], char('A' + blocks_seen % 26)) << "block order";
                ++blocks_seen;
            }
        total += n;
    }
    EXPECT_EQ(total, 300000u);
    EXPECT_EQ(blocks_seen, 300);
    EXPECT_EQ(q.head, nullptr);
}

TEST(DataQueue, WaitingBytesAreHeldAgainstTheMemoryBudget)
{
    uint32_t before = host_mem_free();
    data_queue q{};
    std::string block(1000, 'm');
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(add_to_data_queue(&q, block.data(), uint16_t(block.size())), 1);
    EXPECT_LE(host_mem_free(), before - 10000) << "the budget follows what waits";
    char out[1500];
    ASSERT_EQ(extract_data_from_queue(&q, out, sizeof out), sizeof out);  // one entry and half of the next
    EXPECT_LE(host_mem_free(), before - 8500);
    initialize_data_queue(&q);
    EXPECT_EQ(host_mem_free(), before) << "everything is given back, the partly sent entry too";
}

TEST(DataQueue, RequeueGoesBeforeEverythingQueued)
{
    uint32_t before = host_mem_free();
    data_queue q{};
    EXPECT_EQ(requeue_data_front(&q, "mid\r", 4), 1) << "onto an empty queue";
    add_to_data_queue(&q, "new\n", 4);
    char out[4];
    ASSERT_EQ(extract_data_from_queue(&q, out, 2), 2);  // "mi" leaves, "d\r" stays oldest
    EXPECT_EQ(requeue_data_front(&q, "old\n", 4), 1);
    EXPECT_EQ(requeue_data_front(&q, "", 0), 1);
    EXPECT_EQ(contents(q), "old\nd\rnew\r") << "bytes put back are kept as they are";
    EXPECT_EQ(q.count, 10u);
    EXPECT_EQ(n_entries(q), 3);
    EXPECT_EQ(get_data_queue_first(&q)->len, 4);
    char all[16];
    EXPECT_EQ(std::string(all, extract_data_from_queue(&q, all, sizeof all)), "old\nd\rnew\r");
    EXPECT_EQ(q.head, nullptr);
    EXPECT_EQ(host_mem_free(), before);
}
