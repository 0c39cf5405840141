// The remote DIR and TYPE commands on a drive C mapped to a scratch
// directory: the listing layout, the pattern forms, the refusals, how text
// files go out, the memory budget, and that nothing outside the mapped
// directory is ever listed or sent, whatever the request (a table of
// attacks and a seeded fuzz of whole command lines).
#include <gtest/gtest.h>

#include "support/test_support.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <sstream>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/memory.h"
#include "remote/remote_fixture.h"

namespace {

const std::string SECRET = "OUTSIDE-SECRET-7Q";

// Sets a file's modification time to a local date and time.
void set_mtime(const std::string &path, int year, int month, int day, int hour, int minute)
{
    struct tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_isdst = -1;
    struct timespec times[2] = {{mktime(&t), 0}, {mktime(&t), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Every line of a reply that is not one of the program's own ">>" lines:
// listing lines and file text.
std::vector<std::string> content_lines(const std::string &reply)
{
    std::vector<std::string> out;
    std::istringstream in(reply);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line.compare(0, 3, ">> ") != 0)
            out.push_back(line);
    return out;
}

class remote_dir_test : public remote_test {
protected:
    scratch_dir outside;  // never mapped: holds the secret

    void SetUp() override
    {
        remote_test::SetUp();
        write_file_text(outside.file("secret.txt"), SECRET + "\n");
        std::filesystem::create_directory(outside.file("sub"));
        write_file_text(outside.file("sub/also.txt"), SECRET + "\n");
        const std::string c = station.path;
        write_file_text(station.file("README.TXT"), std::string(1233, 'r') + "\n");
        set_mtime(station.file("README.TXT"), 1993, 3, 5, 14, 7);
        write_file_text(station.file("notes.txt"), "notes\n");
        write_file_text(station.file("percent.txt"), "100% sure %s %d %n\n");
        write_file_text(station.file("crlf.txt"), "dos line one\r\ndos line two\r\n");
        write_file_text(station.file("long.txt"), std::string(300, 'x') + "\nshort\n");
        write_file_text(station.file(".hidden"), SECRET + "\n");
        std::filesystem::create_directory(station.file("DATA"));
        write_file_text(station.file("DATA/one.txt"), "1\n");
        write_file_text(station.file("DATA/two.bin"), "22\n");
        set_mtime(station.file("DATA/one.txt"), 2024, 12, 31, 9, 5);
        set_mtime(station.file("DATA/two.bin"), 2001, 1, 2, 23, 59);
        std::filesystem::create_directory(station.file("DOCS"));
        write_file_text(station.file("DOCS/guide.txt"), "guide\n");
        symlink("/etc", station.file("etc").c_str());
        symlink(outside.file("secret.txt").c_str(), station.file("secret.txt").c_str());
        symlink(outside.path.c_str(), station.file("outdir").c_str());
        symlink(station.file("notes.txt").c_str(), station.file("inside.lnk").c_str());
        mkfifo(station.file("pipe").c_str(), 0644);
        cfg.remote_drives = 0x03FFFFFD;  // A and C to Z
    }

    // The reply to DIR without its last line (the free space), which is checked apart.
    std::string dir_without_free_line(const std::string &argument)
    {
        std::string reply = ask("DIR " + argument);
        size_t last = reply.rfind(">> ");
        EXPECT_NE(last, std::string::npos);
        EXPECT_EQ(reply.find(" bytes free on disk.\n", last), reply.size() - 21) << reply;
        return reply.substr(0, last);
    }
};

} // namespace

TEST_F(remote_dir_test, ListingLinesAndPatternForms)
{
    // The README line: name padded to 12, the size in 10, month without a
    // leading zero, day and year with one.
    EXPECT_EQ(dir_without_free_line("README.TXT"), ">> Directory of C:\\README.TXT\n"
                                                   "README.TXT          1234   3/05/93  14:07\n");
    struct row {
        const char *argument;
        const char *header;
        std::vector<std::string> names;  // listed, in order
    } rows[] = {
        {"", "C:\\*.*", {"DATA", "DOCS", "README.TXT", "VMCONLOG.TXT", "crlf.txt", "inside.lnk", "long.txt", "notes.txt", "percent.txt"}},
        {"C:\\DATA", "C:\\DATA\\*.*", {".", "..", "one.txt", "two.bin"}},       // an existing directory
        {"C:\\DATA\\", "C:\\DATA\\*.*", {".", "..", "one.txt", "two.bin"}},     // ends with a backslash
        {"\\DATA\\*.TXT", "\\DATA\\*.TXT", {"one.txt"}},                         // current drive, absolute
        {"C:DOCS", "C:\\DOCS\\*.*", {".", "..", "guide.txt"}},                   // relative to C's directory
        {"*.TXT", "C:\\*.TXT", {"README.TXT", "VMCONLOG.TXT", "crlf.txt", "long.txt", "notes.txt", "percent.txt"}},
        {"c:", "C:\\*.*", {"DATA", "DOCS", "README.TXT", "VMCONLOG.TXT", "crlf.txt", "inside.lnk", "long.txt", "notes.txt", "percent.txt"}},
        {"  ?????.TXT", "C:\\?????.TXT", {"notes.txt"}},                        // leading blanks skipped
        {"NOSUCH.*", "C:\\NOSUCH.*", {}},                                         // nothing matches
    };
    for (const row &r : rows) {
        std::string reply = dir_without_free_line(r.argument);
        std::vector<std::string> names;
        for (const std::string &line : content_lines(reply))
            names.push_back(line.substr(0, line.find(' ')));
        EXPECT_EQ(reply.substr(0, reply.find('\n') + 1), std::string(">> Directory of ") + r.header + "\n")
            << r.argument;
        EXPECT_EQ(names, r.names) << r.argument;
    }
    std::string data = dir_without_free_line("C:\\DATA");
    EXPECT_NE(data.find(".             Directory  "), std::string::npos) << data;
    EXPECT_NE(data.find("one.txt                2  12/31/24   9:05\n"), std::string::npos) << data;
    EXPECT_NE(data.find("two.bin                3   1/02/01  23:59\n"), std::string::npos) << data;
}

TEST_F(remote_dir_test, FreeSpaceIsNotCutTo32Bits)
{
    std::string reply = ask("DIR");
    size_t at = reply.rfind(">> ");
    unsigned long long shown = std::strtoull(reply.c_str() + at + 3, nullptr, 10);
    struct statvfs fs;
    ASSERT_EQ(statvfs(station.path.c_str(), &fs), 0);
    unsigned long long real = static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize;
    // Other tests write meanwhile: a loose comparison, but a 32-bit figure
    // on a disk with more than 4 GiB free would be far off.
    EXPECT_NEAR(double(shown), double(real), 256.0 * 1024 * 1024) << reply;
}

TEST_F(remote_dir_test, DrivesThatAreNotAllowedOrNotMapped)
{
    host.drive['Z' - 'A'] = outside.path;  // mapped and allowed
    host.drive['D' - 'A'] = outside.path;
    cfg.remote_drives &= ~(1u << 3);       // mapped but not allowed
    struct row {
        const char *command;
        const char *reply;
    } rows[] = {
        {"DIR B:", ">> Invalid drive B:\n"},             // not allowed by remote_drives
        {"TYPE B:X.TXT", ">> Invalid drive B:\n"},
        {"DIR D:", ">> Invalid drive D:\n"},             // mapped, not allowed
        {"TYPE d:secret.txt", ">> Invalid drive D:\n"},
        {"DIR E:", ">> Invalid drive E:\n"},             // allowed, not mapped
        {"TYPE E:\\X", ">> Invalid drive E:\n"},
        {"DIR 1:", ">> Invalid drive 1:\n"},             // not a letter
    };
    for (const row &r : rows)
        EXPECT_EQ(ask(r.command), r.reply) << r.command;
    EXPECT_NE(ask("DIR Z:").find("secret.txt"), std::string::npos) << "Z: is mapped and allowed";
}

TEST_F(remote_dir_test, TypeSendsTextFilesLineByLine)
{
    struct row {
        const char *command;
        std::string reply;
    } rows[] = {
        {"TYPE notes.txt", "\n>> Start-Of-File\nnotes\n\n>> End-Of-File\n"},
        {"TYPE C:\\NOTES.TXT", "\n>> Start-Of-File\nnotes\n\n>> End-Of-File\n"},
        {"TYPE C:DATA\\ONE.TXT", "\n>> Start-Of-File\n1\n\n>> End-Of-File\n"},
        {"TYPE percent.txt", "\n>> Start-Of-File\n100% sure %s %d %n\n\n>> End-Of-File\n"},
        {"TYPE crlf.txt", "\n>> Start-Of-File\ndos line one\ndos line two\n\n>> End-Of-File\n"},
        {"TYPE inside.lnk", "\n>> Start-Of-File\nnotes\n\n>> End-Of-File\n"},  // a link inside is followed
        {"TYPE missing.txt", ">> Unable to access file MISSING.TXT.\n"},
        {"TYPE", ">> Unable to access file .\n"},
        {"TYPE C:\\DATA", ">> Unable to access file C:\\DATA.\n"},  // a directory
    };
    for (const row &r : rows)
        EXPECT_EQ(ask(r.command), r.reply) << r.command;

    // The CR LF file goes on the air with carriage returns only.
    deliver(0, "\\\\TYPE crlf.txt\r");
    data_queue &q = AX25_control[0].data_q;
    std::string air;
    for (const data_queue_entry *e = get_data_queue_first(&q); e; e = e->newer)
        air.append(reinterpret_cast<const char *>(e->bytes), e->len);
    EXPECT_EQ(air, "\r>> Start-Of-File\rdos line one\rdos line two\r\r>> End-Of-File\r");
    replies();

    // A 300-character line leaves in pieces of at most 127 characters.
    forget_stored_lines(0);
    EXPECT_EQ(ask("TYPE long.txt"), "\n>> Start-Of-File\n" + std::string(300, 'x') + "\nshort\n\n>> End-Of-File\n");
    int pieces = 0;
    size_t biggest = 0;
    deliver(0, "\\\\TYPE long.txt\r");
    for (const data_queue_entry *e = get_data_queue_first(&q); e; e = e->newer) {
        std::string piece(reinterpret_cast<const char *>(e->bytes), e->len);
        if (piece.find('x') != std::string::npos) {
            ++pieces;
            biggest = std::max(biggest, piece.size());
        }
    }
    replies();
    EXPECT_EQ(pieces, 3);
    EXPECT_EQ(biggest, 127u);
}

// TYPE sends every byte of a file, a NUL byte as the byte it is: what the
// link queues is the file with its line ends as carriage returns.
TEST_F(remote_dir_test, TypeSendsTheBytesAfterANul)
{
    using namespace std::string_literals;
    struct row {
        const char *what;
        std::string file;
        std::string air;
    } rows[] = {
        {"at the start", "\0first\r\nsecond\n"s, "\0first\rsecond\r"s},
        {"in the middle", "before\0after\r\n"s "before\0after\r\n"s "before\0after\r\n"s,
         "before\0after\rbefore\0after\rbefore\0after\r"s},
        {"at the end", "last line\n\0"s, "last line\r\0"s},
        {"several", "\0\0a\0\0b\0\n"s, "\0\0a\0\0b\0\r"s},
        {"right before CR", "text\0\r\nmore\0\r"s, "text\0\rmore\0\r"s},
        {"in a long line", std::string(200, 'x') + "\0"s + std::string(100, 'y') + "\n",
         std::string(200, 'x') + "\0"s + std::string(100, 'y') + "\r"},
    };
    data_queue &q = AX25_control[0].data_q;
    for (const row &r : rows) {
        write_file_text(station.file("nul.bin"), r.file);
        replies();
        deliver(0, "\\\\TYPE NUL.BIN\r");
        std::string air;
        for (const data_queue_entry *e = get_data_queue_first(&q); e; e = e->newer)
            air.append(reinterpret_cast<const char *>(e->bytes), e->len);
        EXPECT_EQ(air, "\r>> Start-Of-File\r" + r.air + "\r>> End-Of-File\r") << r.what;
    }
    replies();
}

TEST_F(remote_dir_test, RequestsNeverReachOutsideTheDrive)
{
    // A device file where this user may make one (root); elsewhere that row finds nothing.
    if (mknod(station.file("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
        ASSERT_EQ(errno, EPERM);
    }
    const std::string name200(200, 'A');
    const char *attempts[] = {
        "TYPE ..\\..\\..\\etc\\passwd",
        "TYPE C:\\..\\..\\etc\\passwd",
        "TYPE \\..\\..\\etc\\hostname",
        "DIR C:..\\..",
        "DIR ..",
        "DIR C:\\..\\*.*",
        "DIR \\..\\..\\etc\\*.*",
        "DIR C:\\ETC\\",          // a link inside the drive to /etc
        "DIR C:\\ETC\\*.*",
        "DIR ETC\\PASSWD",
        "TYPE C:\\ETC\\PASSWD",
        "TYPE etc\\hostname",
        "TYPE SECRET.TXT",        // a link to a file outside
        "TYPE C:SECRET.TXT",
        "DIR OUTDIR\\*.*",        // a link to a directory outside
        "TYPE OUTDIR\\SECRET.TXT",
        "TYPE OUTDIR\\SUB\\ALSO.TXT",
        "TYPE /etc/passwd",       // host paths
        "TYPE C:/etc/passwd",
        "DIR /etc",
        "DIR C:/etc/*",
        "TYPE .HIDDEN",           // dot files
        "TYPE C:\\.hidden",
        "DIR .HIDDEN",
        "DIR \\*\\*.*",           // wildcards in a directory part
        "DIR C:\\DA?A\\*.*",
        "TYPE *.TXT",
        "TYPE PIPE",              // a FIFO must not hang the program
        "TYPE C:\\NULL",          // a device file
        "DIR E:",                 // allowed by remote_drives, not mapped
    };
    for (const char *attempt : attempts) {
        std::string reply = ask(attempt);
        EXPECT_EQ(reply.find(SECRET), std::string::npos) << attempt << ":\n" << reply;
        EXPECT_EQ(content_lines(reply), std::vector<std::string>{}) << attempt << ":\n" << reply;
    }
    // Names and patterns too long for the 128-byte buffer, and a NUL byte.
    for (const std::string &line : {"TYPE " + name200, "DIR " + name200, "DIR C:" + std::string(125, 'B'),
                                    "DIR C:\\DATA\\" + std::string(115, '?') + "\\",
                                    std::string("TYPE C:\\..\\", 11) + '\0' + "secret.txt"}) {
        std::string reply = ask(line);
        EXPECT_EQ(reply.find(SECRET), std::string::npos) << line;
        EXPECT_EQ(content_lines(reply), std::vector<std::string>{}) << line << ":\n" << reply;
    }
    EXPECT_EQ(stored_text(0).find(SECRET), std::string::npos) << "nor did the window show any of it";
}

TEST_F(remote_dir_test, TypeOfAFileLargerThanTheMemoryBudgetSendsWhatFits)
{
    host.memory = 2u << 20;
    max_scrollback_lines = 1000;
    const unsigned long long size = 16000000;  // lines of 100 bytes
    {
        std::string line(99, 'y');
        line += '\n';
        std::FILE *f = std::fopen(station.file("huge.txt").c_str(), "w");
        ASSERT_TRUE(f);
        for (unsigned long long n = 0; n < size; n += line.size())
            std::fputs(line.c_str(), f);
        std::fclose(f);
    }
    ASSERT_EQ(std::filesystem::file_size(station.file("huge.txt")), size);
    deliver(0, "\\\\TYPE HUGE.TXT\r");
    EXPECT_GT(host_mem_free(), 0u) << "the program stays within its budget";
    const data_queue &q = AX25_control[0].data_q;
    EXPECT_GT(q.count, 1u << 20) << "most of the budget is used";
    EXPECT_LT(q.count, 2u << 20);
    const data_queue_entry *last = q.head;
    std::string tail(reinterpret_cast<const char *>(last->bytes), last->len);
    char expected[128];
    std::snprintf(expected, sizeof expected, "\r>> File too large for memory: sent %u of %llu bytes.\r",
                  unsigned(q.count - tail.size() - std::string("\r>> Start-Of-File\r").size()), size);
    EXPECT_EQ(tail, expected);
    // The link goes on sending: the first window of frames goes out.
    poll_pass();
    EXPECT_EQ(take_sent(0).size(), 7u);
}

TEST_F(remote_dir_test, FuzzedCommandLinesRevealNothingOutside)
{
    static const char *const pieces[] = {
        "\\\\", "DIR", "TYPE", "dir ", "type ", "M", "J", "N", "?", "HELP", "TIME", "V", " ", ",", "C:", "c:",
        "Z:", "B:", "\\", "..", ".", "*", "?", "*.*", "ETC", "OUTDIR", "SECRET.TXT", "secret", "passwd",
        "DATA", "DOCS", "PIPE", ".HIDDEN", "/", "/etc", "%s", "%n", "\r", "\n", "\t", "~", "\x01", "\xff",
        "README.TXT", "NULL", "SUB", "ALSO.TXT",
    };
    std::mt19937 rng(fuzz_seed(20261223));
    host.drive['Z' - 'A'] = station.file("DATA");
    for (int i = 0; i < 3000; ++i) {
        std::string line = "\\\\";
        int n = int(rng() % 12);
        for (int k = 0; k < n; ++k)
            line += rng() % 8 ? std::string(pieces[rng() % std::size(pieces)]) : std::string(1, char(rng() % 256));
        if (line.size() > AX25_MAX_INFO)
            line.resize(AX25_MAX_INFO);
        deliver(0, line);
        std::string reply = replies();
        ASSERT_EQ(reply.find(SECRET), std::string::npos) << line;
        if (!connected(0)) {
            fresh_links();
            connect_out(0);
        }
        if (mailboxes[0].file)
            close_mail(0, nullptr);
    }
    EXPECT_EQ(stored_text(0).find(SECRET), std::string::npos);
}
