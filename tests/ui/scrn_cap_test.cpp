// Session logging: buffering and flushing, opening and closing, texts larger
// than the buffer, failures to open and to write.
#include "ui/scrn_cap.h"

#include <csignal>
#include <sys/resource.h>

#include "core/keybd.h"
#include "support/test_support.h"
#include "ui/session_fixture.h"

namespace {

// Checks session logging by comparing the files it leaves on disk with the text that was fed in.
// Each test lays out fresh sessions, starts logging with a chosen buffer size, opens a log for one
// session and logs text directly or through the session output calls. The buffer size decides what
// is written early and what waits for the close. The timed tests advance the fake clock by hand
// and then call flush_due_logs, so no real time passes.
std::string file_text(const std::string &path)
{
    std::string text;
    for (unsigned char c : read_file_bytes(path))
        text += char(c);
    return text;
}

// Logging set up with a buffer of `size` bytes for every served session.
void set_up_logging(uint16_t size)
{
    // This resets the configuration to its defaults, so the buffer size has to be set after it and
    // before init_logging.
    set_up_sessions();
    cfg.log_buffer_size = size;
    init_logging();
}

} // namespace

TEST(SessionLog, BufferFlushesOnlyWhenTheNextTextDoesNotFit)
{
    scratch_dir dir;
    std::string name = dir.file("s0.log");
    struct row {
        const char *name;
        size_t first, second;  // bytes logged one after the other
        size_t on_disk;        // file length before closing
    };
    // With 128 bytes of buffer, 100 + 28 fits exactly and nothing is written. 100 + 29 = 129
    // pushes out the first 100, and the 29 stay held. 10 + 300 leaves nothing held, so all 310 are
    // on disk.
    const row rows[] = {
        {"exactly the free bytes: no flush", 100, 28, 0},
        {"one more: the first text is written", 100, 29, 100},
        {"text longer than the buffer goes straight after what was held", 10, 300, 310},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        set_up_logging(128);
        open_log_file(0, name.c_str(), 0);
        ASSERT_EQ(logging_enabled(0), 1);
        std::string a(r.first, 'a'), b(r.second, 'b');
        log_text(0, a.data(), a.size());
        log_text(0, b.data(), b.size());
        // Read before closing, because the close writes whatever is still held. The size count
        // below already includes those held bytes.
        EXPECT_EQ(read_file_bytes(name).size(), r.on_disk);
        EXPECT_EQ(current_log_size[0], r.first + r.second);
        close_log_file(0);
        EXPECT_EQ(file_text(name), a + b);
        EXPECT_EQ(logging_enabled(0), 0);
        EXPECT_STREQ(current_log_file[0], "");
        EXPECT_EQ(current_log_size[0], r.first + r.second);
    }
}

TEST(SessionLog, SessionTextIsLoggedAsGiven)
{
    scratch_dir dir;
    std::string name = dir.file("s1.log");
    set_up_logging(2048);
    open_log_file(1, name.c_str(), 0);
    wprintf(1, COLOR_RX_INFO, "tab\there   \n");
    wputtext(1, COLOR_RX_INFO, "part", 4);
    // The newline that ends the partial line is logged too, which gives the "part\n" expected
    // below.
    insure_at_col1(1);
    wputtext(0, COLOR_RX_INFO, "other session\n", 14);
    close_log_file(1);
    EXPECT_EQ(file_text(name), "tab\there   \npart\n");
    EXPECT_EQ(current_log_size[1], read_file_bytes(name).size());
}

TEST(SessionLog, AppendKeepsAndWriteReplaces)
{
    scratch_dir dir;
    std::string name = dir.file("s0.log");
    write_file_text(name, "old\n");
    set_up_logging(128);
    open_log_file(0, name.c_str(), 1);
    log_text(0, "new\n", 4);
    close_log_file(0);
    EXPECT_EQ(file_text(name), "old\nnew\n");
    open_log_file(0, name.c_str(), 0);
    log_text(0, "only\n", 5);
    close_log_file(0);
    EXPECT_EQ(file_text(name), "only\n");
}

TEST(SessionLog, OpeningASecondLogEndsTheFirstCleanly)
{
    scratch_dir dir;
    std::string first = dir.file("first.log"), second = dir.file("second.log");
    set_up_logging(128);
    open_log_file(0, first.c_str(), 0);
    log_text(0, "one", 3);
    // The first log is still open and its three bytes are still held, so finding "one" in the file
    // shows that this call wrote them out.
    open_log_file(0, second.c_str(), 0);
    log_text(0, "two", 3);
    EXPECT_EQ(file_text(first), "one");
    EXPECT_STREQ(current_log_file[0], second.c_str());
    EXPECT_EQ(current_log_size[0], 3u);
    close_log_file(0);
    EXPECT_EQ(file_text(second), "two");
}

TEST(SessionLog, UnopenableFileKeepsTheNameAndDoesNotLog)
{
    scratch_dir dir;
    std::string name = dir.file("no/such.log");
    set_up_logging(128);
    // The key is queued before the open fails; the later check for an empty key queue shows that
    // the failure consumed it.
    put_key(KEY_ESC);
    open_log_file(0, name.c_str(), 1);
    EXPECT_EQ(logging_enabled(0), 0);
    EXPECT_STREQ(current_log_file[0], name.c_str());
    EXPECT_EQ(accept_key(), 0);
    log_text(0, "x", 1);
    EXPECT_FALSE(file_exists(name));
}

TEST(SessionLog, FullDiskClosesTheLogAndKeepsWhatWasWritten)
{
    scratch_dir dir;
    std::string name = dir.file("s0.log");
    file_size_limit limit(150);
    set_up_logging(128);
    open_log_file(0, name.c_str(), 0);
    std::string a(100, 'a'), b(100, 'b'), c(100, 'c');
    log_text(0, a.data(), a.size());
    log_text(0, b.data(), b.size());
    // Logging b pushes out a, and c pushes out b. That would make 200 bytes against a limit of
    // 150, so only a is sure to be in the file whole.
    log_text(0, c.data(), c.size());
    EXPECT_EQ(logging_enabled(0), 0);
    std::string text = file_text(name);
    ASSERT_GE(text.size(), 100u);
    EXPECT_EQ(text.substr(0, 100), a);
    // The last stored line is the partial one, so the error message is the second from the end.
    std::vector<std::string> lines = stored_lines(0);
    EXPECT_EQ(lines.at(lines.size() - 2), "  Error writing to \"" + name + "\".\n");
}

TEST(SessionLog, TextReachesTheFileWithinHalfASecond)
{
    scratch_dir dir;
    std::string name = dir.file("s0.log");
    set_up_logging(4096);
    open_log_file(0, name.c_str(), 0);
    log_text(0, "first ", 6);
    fake_clock_advance_ns(300000000ull);
    log_text(0, "second", 6);
    flush_due_logs();
    EXPECT_EQ(file_text(name), "") << "the oldest text waited 300 ms";
    // 300 + 200 ms makes the oldest text 500 ms old, and "second" goes out with it although it
    // waited only 200 ms.
    fake_clock_advance_ns(200000000ull);
    flush_due_logs();
    EXPECT_EQ(file_text(name), "first second");
    log_text(0, " third", 6);
    fake_clock_advance_ns(499000000ull);
    flush_due_logs();
    EXPECT_EQ(file_text(name), "first second") << "the time starts again with the next text";
    fake_clock_advance_ns(1000000ull);
    flush_due_logs();
    EXPECT_EQ(file_text(name), "first second third");
    close_log_file(0);
    EXPECT_EQ(file_text(name), "first second third");
}

TEST(SessionLog, FullDeviceIsReportedWithinHalfASecond)
{
    set_up_logging(4096);
    // This device can be opened, but writes to it fail for lack of space, so the error shows up at
    // the timed flush.
    open_log_file(0, "/dev/full", 0);
    ASSERT_TRUE(logging_enabled(0));
    log_text(0, "lost", 4);
    fake_clock_advance_ns(500000000ull);
    flush_due_logs();
    EXPECT_FALSE(logging_enabled(0));
    std::vector<std::string> lines = stored_lines(0);
    EXPECT_EQ(lines.at(lines.size() - 2), "  Error writing to \"/dev/full\".\n");
}
