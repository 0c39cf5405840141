// Audio sources paced to real time, on the fake clock: a FIFO whose writer
// pauses (a modem program that sends audio only while it transmits).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/audio_io.h"
#include "platform/clock.h"
#include "support/test_support.h"

namespace {

constexpr uint64_t MS = 1000000;
constexpr uint32_t RATE = 44100;

struct fifo_source : ::testing::Test {
    scratch_dir dir;
    int writer = -1;
    audio_source *src = nullptr;

    void SetUp() override
    {
        fake_clock_enable(1000 * MS);
        std::string path = dir.file("audio.fifo");
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        // Read and write: the open does not wait for a reader.
        writer = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        std::string error;
        src = audio_source_open("raw:" + path, RATE, error);
        ASSERT_NE(src, nullptr) << error;
    }
    void TearDown() override
    {
        audio_source_close(src);
        if (writer >= 0)
            ::close(writer);
        fake_clock_disable();
    }
    void write_samples(size_t n, int16_t value)
    {
        std::vector<int16_t> s(n, value);
        ASSERT_EQ(::write(writer, s.data(), n * 2), ssize_t(n * 2));
    }
    // Everything the source hands out now, without the clock moving.
    std::vector<int16_t> drain()
    {
        std::vector<int16_t> got, buf(1024);
        std::string error;
        for (int empty = 0; empty < 3;) {
            long n = audio_source_read(src, buf.data(), buf.size(), 1, error);
            EXPECT_GE(n, 0) << error;
            if (n <= 0)
                ++empty;
            else
                got.insert(got.end(), buf.begin(), buf.begin() + n);
        }
        return got;
    }
};

size_t count_of(const std::vector<int16_t> &v, int16_t value)
{
    size_t n = 0;
    for (int16_t x : v)
        n += x == value;
    return n;
}

} // namespace

TEST_F(fifo_source, PausedWriterIsHeardAsSilenceAndPacedAfterwards)
{
    // 20 ms written, 20 ms pass: the samples come, no more.
    write_samples(RATE / 50, 100);
    drain();
    fake_clock_advance_ns(20 * MS);
    std::vector<int16_t> got = drain();
    EXPECT_EQ(got.size() + 1, size_t(RATE / 50));  // the first sample went at once
    EXPECT_EQ(count_of(got, 100), got.size());

    // A short lag of a live writer (60 ms) is caught up, not filled in.
    fake_clock_advance_ns(60 * MS);
    EXPECT_TRUE(drain().empty());
    write_samples(RATE * 6 / 100, 200);
    got = drain();
    EXPECT_EQ(count_of(got, 200), got.size());
    EXPECT_GE(got.size(), size_t(RATE * 6 / 100) - 2);

    // A pause of a second: it is silence, as long as the pause.
    fake_clock_advance_ns(1000 * MS);
    got = drain();
    EXPECT_EQ(count_of(got, 0), got.size());
    EXPECT_NEAR(double(got.size()), double(RATE), RATE / 100.0);

    // The writer sends a burst at once; it is handed out in real time.
    write_samples(RATE / 2, 300);  // within the pipe's 64 KiB
    fake_clock_advance_ns(50 * MS);
    got = drain();
    EXPECT_EQ(count_of(got, 300), got.size());
    EXPECT_LE(got.size(), size_t(RATE / 20) + 2);
    EXPECT_GE(got.size(), size_t(RATE / 20) - 2);
}
