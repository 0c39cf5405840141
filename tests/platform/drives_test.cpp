// Remote drives: path resolution under the drive directories, DOS wildcards,
// directory searches, opening files for TYPE and free space.
#include "platform/drives.h"
#include "platform/host.h"
#include "platform/drive_scratch.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>

namespace {

const char SECRET[] = "SECRET-7f3a-outside";

// Drives C and D side by side in one scratch directory, and next to them
// "cc" (outside both, sharing C's name as a prefix) holding the secret.
// C holds files of both cases, a subdirectory tree, dot files, links inside
// and out, a FIFO, names the remote side must not see, a directory with a
// wildcard in its name and a 200-character name; D holds a sparse file of 5 GiB and a link back into C.
class drive_tree : public drive_scratch {
protected:
    // A DOS path resolves to `expect` (relative to the scratch base), or
    // not at all when `expect` is null; the host path, "" when none.
    std::string expect_resolution(const char *dos, const char *expect)
    {
        std::string path = "unset";
        int ok = host_resolve_dos_path(dos, path);
        if (expect) {
            EXPECT_EQ(ok, 1) << dos;
            EXPECT_EQ(path, at(expect)) << dos;
        } else {
            EXPECT_EQ(ok, 0) << dos << " gave " << path;
        }
        return ok ? path : "";
    }

    void SetUp() override
    {
        drive_scratch::SetUp();
        if (HasFatalFailure())
            return;
        for (const char *dir : {"c", "d", "cc", "c/DATA", "c/DATA/sub", "c/docs", "c/.hiddendir",
                                "c/DA*"})
            ASSERT_EQ(mkdir(at(dir).c_str(), 0755), 0) << dir;
        write_file_text(at("cc/secret.txt"), SECRET);
        write_file_text(at("c/README.TXT"), "upper readme\n");
        write_file_text(at("c/readme.txt"), "lower readme\n");
        write_file_text(at("c/notes.txt"), std::string(1234, 'n'));
        write_file_text(at("c/DATA/report.doc"), "report\n");
        write_file_text(at("c/DATA/sub/deep.txt"), "deep\n");
        write_file_text(at("c/docs/a.c"), "int a;\n");
        write_file_text(at("c/DA*/x.txt"), "starred\n");
        write_file_text(at("c/.hidden"), "hidden\n");
        write_file_text(at("c/.hiddendir/x.txt"), "hidden x\n");
        write_file_text(at("c/back\\slash"), "bs\n");
        write_file_text(at("c/ctl\x01name"), "ctl\n");
        write_file_text(at("c/" + std::string(200, 'L')), "long\n");
        write_file_text(at("d/onlyd.txt"), "d\n");
        const char *links[][2] = {
            {"/etc", "c/etc"},                   // the host's /etc
            {"../cc/secret.txt", "c/secret"},    // a file outside
            {"../cc", "c/outdir"},               // /.../cc passes a plain string prefix of /.../c
            {"notes.txt", "c/inlink.txt"},       // a file inside: followed
            {"DATA", "c/datalink"},              // a directory inside: followed
            {"../c", "d/uplink"},                // another drive is outside this one
        };
        for (const auto &link : links)
            ASSERT_EQ(symlink(link[0], at(link[1]).c_str()), 0) << link[1];
        ASSERT_EQ(mkfifo(at("c/fifo").c_str(), 0644), 0);
        int fd = open(at("d/big.bin").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, off_t(5) << 30), 0);
        close(fd);
        host.drive['C' - 'A'] = at("c");
        host.drive['D' - 'A'] = at("d");
    }

};

std::string read_all(std::FILE *f)
{
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    return text;
}

std::vector<std::string> names_of(const std::vector<dos_dir_entry> &entries)
{
    std::vector<std::string> names;
    for (const auto &e : entries)
        names.push_back(e.name);
    return names;
}

const dos_dir_entry *entry_named(const std::vector<dos_dir_entry> &entries, const std::string &name)
{
    for (const auto &e : entries)
        if (e.name == name)
            return &e;
    return nullptr;
}

// Local time as a calendar stamp.
time_t local_time(int year, int month, int day, int hour, int minute, int second)
{
    struct tm tm = {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return mktime(&tm);
}

void set_mtime(const std::string &path, time_t t)
{
    struct timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

} // namespace

TEST_F(drive_tree, ResolvesInsideTheDriveAndRefusesEveryWayOut)
{
    struct resolve_row {
        const char *dos;
        const char *expect;   // relative to the scratch base, nullptr = must not resolve
    };
    const resolve_row rows[] = {
        {"C:\\README.TXT", "c/README.TXT"},          // absolute on C
        {"C:README.TXT", "c/README.TXT"},            // relative to C's root
        {"\\README.TXT", "c/README.TXT"},            // current drive, absolute
        {"README.TXT", "c/README.TXT"},              // current drive, relative
        {"c:\\readme.txt", "c/readme.txt"},          // lower-case letter, exact case wins
        {"C:\\ReadMe.Txt", "c/README.TXT"},          // caseless: first in byte order
        {"C:\\NOTES.TXT", "c/notes.txt"},            // caseless only
        {"C:", "c"},
        {"C:\\", "c"},
        {"", "c"},
        {"C:\\DATA\\SUB\\DEEP.TXT", "c/DATA/sub/deep.txt"},
        {"C:\\DATA\\.\\SUB\\..\\REPORT.DOC", "c/DATA/report.doc"},
        {"C:\\DATA\\..", "c"},                       // ".." back to the root is fine
        {"DOCS\\A.C", "c/docs/a.c"},
        {"C:\\INLINK.TXT", "c/notes.txt"},           // link to a file inside
        {"C:\\DATALINK\\REPORT.DOC", "c/DATA/report.doc"},
        {"C:\\FIFO", "c/fifo"},                      // resolves; opening refuses it
        {"D:\\ONLYD.TXT", "d/onlyd.txt"},
        {"d:onlyd.txt", "d/onlyd.txt"},
        {"C:\\..", nullptr},                         // above the root: refused, not clamped
        {"C:..\\..", nullptr},
        {"C:\\DATA\\..\\..", nullptr},
        {"..\\..\\..\\etc\\passwd", nullptr},
        {"C:\\..\\..\\etc\\passwd", nullptr},
        {"\\..\\..\\etc\\hostname", nullptr},
        {"C:\\..\\CC\\SECRET.TXT", nullptr},
        {"/etc/passwd", nullptr},                    // host paths are no DOS paths
        {"C:/etc/passwd", nullptr},
        {"C:\\DATA/SUB", nullptr},                   // '/' is no separator
        {"C:\\ETC", nullptr},                        // link to /etc
        {"C:\\ETC\\PASSWD", nullptr},
        {"C:\\SECRET", nullptr},                     // link to the outside file
        {"C:\\OUTDIR", nullptr},                     // /c must not admit /cc
        {"C:\\OUTDIR\\SECRET.TXT", nullptr},
        {"D:\\UPLINK\\NOTES.TXT", nullptr},          // D's link into C leaves D
        {"C:\\.HIDDEN", nullptr},                    // dot files never match
        {"C:\\.HIDDENDIR\\X.TXT", nullptr},
        {"C:\\...", nullptr},
        {"C:\\DATA\\\\REPORT.DOC", nullptr},         // empty component
        {"C:\\\\", nullptr},
        {"C:\\DATA\\", nullptr},
        {"C:\\*.TXT", nullptr},                      // wildcards name nothing
        {"C:\\DA*\\X.TXT", nullptr},          // even where a host name holds one
        {"C:\\DAT?\\REPORT.DOC", nullptr},
        {"C:\\NOTES.TXT\\X", nullptr},               // a file is no directory
        {"C:\\MISSING.TXT", nullptr},
        {"C:\\ctl\x01name", nullptr},                // control characters are refused
        {"C:\\NOTES.TXT\n", nullptr},
        {"C:\\NOTES.TXT\x7f", nullptr},
        {"D:\\README.TXT", nullptr},                 // C's file is not on D
        {"E:\\README.TXT", nullptr},                 // unmapped letters
        {"B:", nullptr},
        {"1:\\README.TXT", nullptr},
    };
    for (const auto &row : rows) {
        std::string path = expect_resolution(row.dos, row.expect);
        if (!path.empty()) {
            EXPECT_TRUE(inside_a_drive(path)) << row.dos;
        }
    }
}

TEST_F(drive_tree, PathsOf128BytesOrMoreAreRefused)
{
    std::string fits(DOS_PATH_SIZE - 1 - 3, 'F');   // "C:\" + name = 127 bytes
    std::string over(DOS_PATH_SIZE - 3, 'G');       // 128 bytes
    write_file_text(at("c/" + fits), "fits\n");
    write_file_text(at("c/" + over), "over\n");
    std::string path;
    EXPECT_EQ(host_resolve_dos_path(("C:\\" + fits).c_str(), path), 1);
    EXPECT_EQ(host_resolve_dos_path(("C:\\" + over).c_str(), path), 0);
    EXPECT_EQ(host_resolve_dos_path(("C:\\" + std::string(200, 'L')).c_str(), path), 0);
    std::string dots;
    while (dots.size() < DOS_PATH_SIZE)
        dots += ".\\";
    EXPECT_EQ(host_resolve_dos_path((dots + "NOTES.TXT").c_str(), path), 0);
    std::vector<dos_dir_entry> entries;
    EXPECT_EQ(host_find_files(("C:\\" + std::string(DOS_PATH_SIZE - 4, '*')).c_str(), entries),
              DOS_FIND_OK);
    EXPECT_EQ(host_find_files(("C:\\" + std::string(DOS_PATH_SIZE - 3, '*')).c_str(), entries),
              DOS_FIND_NO_PATH);
    EXPECT_TRUE(entries.empty());
}

TEST(DosWildcards, MatchNameAndExtensionApartWithoutCase)
{
    struct wild_row {
        const char *pattern;
        const char *name;
        int match;
    };
    const wild_row rows[] = {
        {"*.*", "README", 1},         // no extension still matches *.*
        {"*.*", "a.tar.gz", 1},
        {"*.*", ".", 1},
        {"*.*", "..", 1},
        {"*.TXT", "notes.txt", 1},
        {"*.TXT", "notes.txtx", 0},
        {"*.TXT", "notes", 0},
        {"*", "README", 1},           // "*" is only names without an extension
        {"*", "a.c", 0},
        {"README", "readme", 1},
        {"README", "readme.txt", 0},
        {"README", "readm", 0},
        {"?.C", "a.c", 1},
        {"?.C", "ab.c", 0},           // '?' is exactly one character
        {"?.C", ".c", 0},
        {"*.GZ", "a.tar.gz", 1},      // split at the last dot
        {"A.TAR.*", "a.tar.gz", 1},
        {"*.TAR", "a.tar.gz", 0},
        {"R*E.T?T", "readme.txt", 1},
        {"*AB", "aab", 1},            // a star backs up to try again
        {"*A*B*C", "xaxbxcx", 0},
        {"*A*B*C", "xaxbxc", 1},
        {"**.*", "abc", 1},
        {"", "", 1},
        {"", "a", 0},
        {"A", "", 0},
        {"*", "", 1},
        {"DATA", "data", 1},
        {"D\xE9.*", "d\xC9.x", 0},    // only ASCII letters fold
    };
    for (const auto &row : rows)
        EXPECT_EQ(dos_wildcard_match(row.pattern, row.name), row.match)
            << row.pattern << " ~ " << row.name;
}

TEST(DosWildcards, LongStarPatternsStayCheap)
{
    std::string pattern;
    for (int i = 0; i < 500; ++i)
        pattern += "*A";
    std::string name(20000, 'a');
    EXPECT_EQ(dos_wildcard_match((pattern + "B").c_str(), name.c_str()), 0);
    EXPECT_EQ(dos_wildcard_match(pattern.c_str(), name.c_str()), 1);
    EXPECT_EQ(dos_wildcard_match(name.c_str(), pattern.c_str()), 0);
}

TEST_F(drive_tree, SearchesListMatchingEntriesInNameOrder)
{
    const std::string long_name(200, 'L');
    struct find_row {
        const char *pattern;
        std::vector<std::string> names;
    };
    const find_row rows[] = {
        // No dots in the root; dot files, links leading out, the FIFO and
        // names with a backslash or control character left out.
        {"C:\\*.*",
         {"DA*", "DATA", long_name, "README.TXT", "datalink", "docs", "inlink.txt", "notes.txt", "readme.txt"}},
        {"c:\\*.TXT", {"README.TXT", "inlink.txt", "notes.txt", "readme.txt"}},
        {"C:\\*", {"DA*", "DATA", long_name, "datalink", "docs"}},
        {"C:\\DATA\\*.*", {".", "..", "report.doc", "sub"}},
        {"C:\\DATALINK\\*.*", {".", "..", "report.doc", "sub"}},
        {"C:\\DATA\\SUB\\*.*", {".", "..", "deep.txt"}},
        {"C:\\DATA\\*.DOC", {"report.doc"}},
        {"C:\\DATA\\..\\DOCS\\?.C", {"a.c"}},
        {"C:DOCS\\*.*", {".", "..", "a.c"}},
        {"DOCS\\*.*", {".", "..", "a.c"}},
        {"\\*.XYZ", {}},
        {"D:\\*.*", {"big.bin", "onlyd.txt"}},       // D's link into C left out
    };
    for (const auto &row : rows) {
        std::vector<dos_dir_entry> entries;
        EXPECT_EQ(host_find_files(row.pattern, entries), DOS_FIND_OK) << row.pattern;
        EXPECT_EQ(names_of(entries), row.names) << row.pattern;
    }
}

TEST_F(drive_tree, SearchesThatDoNotResolveAreRefused)
{
    const char *patterns[] = {
        "C:\\NOPE\\*.*",        "C:\\DA*\\*.*",       "C:\\D?TA\\*.*",   "E:\\*.*",
        "C:\\ETC\\*.*",         "C:\\OUTDIR\\*.*",    "D:\\UPLINK\\*.*", "C:\\..\\*.*",
        "C:\\..\\CC\\*.*",      "C:\\NOTES.TXT\\*.*", "C:\\.HIDDENDIR\\*.*",
        "C:\\DATA\\\\*.*",      "C:\\FIFO\\*.*",      "C:\\",            "C:",
        "",                     "C:\\DATA\\\x01*.*",
    };
    for (const char *pattern : patterns) {
        std::vector<dos_dir_entry> entries(1);
        EXPECT_EQ(host_find_files(pattern, entries), DOS_FIND_NO_PATH) << pattern;
        EXPECT_TRUE(entries.empty()) << pattern;
    }
    // A pattern with '/' is a name no entry has.
    for (const char *pattern : {"/etc/passwd", "C:/etc/*.*", "C:\\DATA/*.*"}) {
        std::vector<dos_dir_entry> entries;
        EXPECT_EQ(host_find_files(pattern, entries), DOS_FIND_OK) << pattern;
        EXPECT_TRUE(entries.empty()) << pattern;
    }
}

TEST_F(drive_tree, EntriesCarryKindSizeAndLocalTimeStamps)
{
    set_mtime(at("c/notes.txt"), local_time(1993, 3, 5, 14, 7, 10));
    set_mtime(at("c/readme.txt"), local_time(1975, 6, 1, 12, 0, 0));
    set_mtime(at("c/README.TXT"), local_time(2150, 6, 1, 12, 0, 0));
    std::vector<dos_dir_entry> entries;
    ASSERT_EQ(host_find_files("C:\\*.*", entries), DOS_FIND_OK);

    const dos_dir_entry *notes = entry_named(entries, "notes.txt");
    ASSERT_NE(notes, nullptr);
    EXPECT_EQ(notes->attrib, 0);
    EXPECT_EQ(notes->size, 1234u);
    EXPECT_EQ((notes->wr_date >> 9) + 1980, 1993);
    EXPECT_EQ((notes->wr_date >> 5) & 0xF, 3);
    EXPECT_EQ(notes->wr_date & 0x1F, 5);
    EXPECT_EQ(notes->wr_time >> 11, 14);
    EXPECT_EQ((notes->wr_time >> 5) & 0x3F, 7);
    EXPECT_EQ(notes->wr_time & 0x1F, 5);

    const dos_dir_entry *old_file = entry_named(entries, "readme.txt");
    ASSERT_NE(old_file, nullptr);
    EXPECT_EQ(old_file->wr_date, (0 << 9) | (1 << 5) | 1);   // 1980-01-01
    EXPECT_EQ(old_file->wr_time, 0);

    struct stat st;
    ASSERT_EQ(stat(at("c/README.TXT").c_str(), &st), 0);
    if (st.st_mtime > local_time(2108, 1, 1, 0, 0, 0)) {   // the file system kept the date
        const dos_dir_entry *future = entry_named(entries, "README.TXT");
        ASSERT_NE(future, nullptr);
        EXPECT_EQ(future->wr_date, (127 << 9) | (12 << 5) | 31);   // 2107-12-31
    }

    for (const char *name : {"DATA", "datalink", "docs"}) {
        const dos_dir_entry *dir = entry_named(entries, name);
        ASSERT_NE(dir, nullptr) << name;
        EXPECT_EQ(dir->attrib, DOS_ATTR_DIRECTORY) << name;
        EXPECT_EQ(dir->size, 0u) << name;
    }
    const dos_dir_entry *link = entry_named(entries, "inlink.txt");
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->size, 1234u);

    ASSERT_EQ(host_find_files("D:\\BIG.BIN", entries), DOS_FIND_OK);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].size, uint64_t(5) << 30);
}

TEST_F(drive_tree, OpensRegularFilesInsideOnly)
{
    struct open_row {
        const char *dos;
        const char *text;   // nullptr = refused
    };
    const std::string notes(1234, 'n');
    const open_row rows[] = {
        {"C:\\NOTES.TXT", notes.c_str()},
        {"C:\\INLINK.TXT", notes.c_str()},
        {"C:\\README.TXT", "upper readme\n"},
        {"c:\\readme.txt", "lower readme\n"},
        {"DATA\\REPORT.DOC", "report\n"},
        {"D:ONLYD.TXT", "d\n"},
        {"C:\\FIFO", nullptr},                 // must neither block nor be read
        {"C:\\DATA", nullptr},
        {"C:\\", nullptr},
        {"C:\\SECRET", nullptr},
        {"C:\\OUTDIR\\SECRET.TXT", nullptr},
        {"..\\CC\\SECRET.TXT", nullptr},
        {"C:\\ETC\\PASSWD", nullptr},
        {"/etc/passwd", nullptr},
        {"C:/etc/passwd", nullptr},
        {"D:\\UPLINK\\NOTES.TXT", nullptr},
        {"C:\\.HIDDEN", nullptr},
        {"C:\\*.TXT", nullptr},
        {"C:\\MISSING.TXT", nullptr},
    };
    alarm(20);   // a blocking open ends the test instead of hanging it
    for (const auto &row : rows) {
        std::FILE *f = host_open_remote_file(row.dos);
        if (!row.text) {
            EXPECT_EQ(f, nullptr) << row.dos;
        } else {
            EXPECT_NE(f, nullptr) << row.dos;
        }
        if (!f)
            continue;
        std::string text = read_all(f);
        std::fclose(f);
        EXPECT_EQ(text.find(SECRET), std::string::npos) << row.dos;
        if (row.text) {
            EXPECT_EQ(text, row.text) << row.dos;
        }
    }
    alarm(0);
}

TEST_F(drive_tree, DevicesAreNeverOpened)
{
    host.drive['E' - 'A'] = "/dev";
    std::string path;
    EXPECT_EQ(host_resolve_dos_path("E:\\ZERO", path), 1);
    alarm(20);
    for (const char *dos : {"E:\\ZERO", "E:\\NULL", "E:\\"})
        EXPECT_EQ(host_open_remote_file(dos), nullptr) << dos;
    alarm(0);
    std::vector<dos_dir_entry> entries;
    ASSERT_EQ(host_find_files("E:\\*.*", entries), DOS_FIND_OK);
    EXPECT_EQ(entry_named(entries, "zero"), nullptr);
    EXPECT_EQ(entry_named(entries, "null"), nullptr);
}

TEST_F(drive_tree, DirectoriesAndTheCurrentDirectory)
{
    struct dir_row {
        const char *dos;
        int is_dir;
    };
    const dir_row rows[] = {
        {"C:\\", 1},        {"C:", 1},          {"D:\\", 1},         {"C:\\DATA", 1},
        {"c:\\data\\sub", 1}, {"C:\\DATALINK", 1}, {"DOCS", 1},       {"C:\\NOTES.TXT", 0},
        {"C:\\ETC", 0},     {"C:\\OUTDIR", 0},  {"C:\\.HIDDENDIR", 0}, {"C:\\FIFO", 0},
        {"C:\\DA*", 0},     {"E:\\", 0},        {"C:\\..", 0},
    };
    for (const auto &row : rows)
        EXPECT_EQ(host_is_directory(row.dos), row.is_dir) << row.dos;

    EXPECT_EQ(host_current_drive(), 3);
    char buf[8] = "xxxxxxx";
    EXPECT_EQ(host_current_directory(3, buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "C:\\");
    EXPECT_EQ(host_current_directory(4, buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "D:\\");
    char small[3] = {'x', 'x', 'x'};
    EXPECT_EQ(host_current_directory(3, small, sizeof small), 0);
    EXPECT_EQ(small[2], 'x');
    for (int drive : {0, 1, 2, 5, 26, 27, -1})
        EXPECT_EQ(host_current_directory(drive, buf, sizeof buf), 0) << drive;

    for (char letter : {'C', 'c', 'D', 'd'})
        EXPECT_EQ(host_drive_mapped(letter), 1) << letter;
    for (char letter : {'A', 'B', 'E', 'z', '@', '[', '`', '{', '\0', '3'})
        EXPECT_EQ(host_drive_mapped(letter), 0) << int(letter);
}

TEST_F(drive_tree, FreeSpaceIsTheFileSystemsIn64Bits)
{
    struct statvfs before, after;
    ASSERT_EQ(statvfs(at("c").c_str(), &before), 0);
    uint64_t free_bytes = host_disk_free(3);
    ASSERT_EQ(statvfs(at("c").c_str(), &after), 0);
    uint64_t low = uint64_t(std::min(before.f_bavail, after.f_bavail)) * before.f_frsize;
    uint64_t high = uint64_t(std::max(before.f_bavail, after.f_bavail)) * before.f_frsize;
    const uint64_t slack = uint64_t(256) << 20;   // other tests write meanwhile
    EXPECT_GT(free_bytes, 0u);
    EXPECT_GE(free_bytes + slack, low);
    EXPECT_LE(free_bytes, high + slack);
    for (int drive : {0, 1, 2, 5, 27})
        EXPECT_EQ(host_disk_free(drive), 0u) << drive;
}

// Links are followed by walking their targets: through other links, out
// and back in by the root's own name, from the root for an absolute target,
// and never round a cycle for ever.
TEST_F(drive_tree, LinksLeadWhereTheirTargetsLead)
{
    const std::pair<std::string, const char *> links[] = {
        {"inlink.txt", "c/chain"},             // a link to a link
        {"../c/notes.txt", "c/roundabout"},    // out of the root and back into it
        {at("c/DATA"), "c/absdata"},           // absolute, inside
        {"DATA/sub/../..", "c/home"},          // down and up again: the root
        {"cycle2", "c/cycle1"},
        {"cycle1", "c/cycle2"},
        {"../../../../../../../../../../../../../..", "c/top"},   // the host's root
    };
    for (const auto &link : links)
        ASSERT_EQ(symlink(link.first.c_str(), at(link.second).c_str()), 0) << link.second;
    struct link_row {
        const char *dos;
        const char *expect;   // relative to the scratch base, nullptr = must not resolve
    };
    const link_row rows[] = {
        {"C:\\CHAIN", "c/notes.txt"},
        {"C:\\ROUNDABOUT", "c/notes.txt"},
        {"C:\\ABSDATA\\REPORT.DOC", "c/DATA/report.doc"},
        {"C:\\HOME\\DATA\\SUB", "c/DATA/sub"},
        {"C:\\CYCLE1", nullptr},
        {"C:\\TOP", nullptr},
    };
    for (const auto &row : rows)
        expect_resolution(row.dos, row.expect);
    std::vector<dos_dir_entry> entries;
    ASSERT_EQ(host_find_files("C:\\ABSDATA\\*.*", entries), DOS_FIND_OK);
    EXPECT_EQ(names_of(entries), (std::vector<std::string>{".", "..", "report.doc", "sub"}));
}

// A local user who may write in a drive swaps a subdirectory and a link to
// the outside back and forth while remote requests type and list through
// it: whatever the timing, what was checked is what is read.
TEST_F(drive_tree, ASubdirectorySwappedForALinkOutLetsNothingOut)
{
    ASSERT_EQ(mkdir(at("c/swap").c_str(), 0755), 0);
    write_file_text(at("c/swap/f.txt"), "inside f\n");
    write_file_text(at("cc/f.txt"), SECRET);
    ASSERT_EQ(symlink(at("cc").c_str(), at("c/swaplink").c_str()), 0);
    const std::string a = at("c/swap"), b = at("c/swaplink");
    if (renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0)
        GTEST_SKIP() << "this file system cannot exchange names";
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        while (!stop)
            renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
    });
    int typed = 0, listed = 0, leaks = 0;
    std::string first_leak;
    auto leak = [&](const std::string &what) {
        if (!leaks++)
            first_leak = what;
    };
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (int i = 0; i < 4000 && std::chrono::steady_clock::now() < give_up; ++i) {
        if (std::FILE *f = host_open_remote_file("C:\\SWAP\\F.TXT")) {
            std::string text = read_all(f);
            std::fclose(f);
            ++typed;
            if (text != "inside f\n")
                leak("TYPE read " + text);
        }
        std::vector<dos_dir_entry> entries;
        if (host_find_files("C:\\SWAP\\*.*", entries) == DOS_FIND_OK) {
            ++listed;
            for (const auto &e : entries)
                if (e.name != "." && e.name != ".." && e.name != "f.txt")
                    leak("DIR listed " + e.name);
        }
    }
    stop = true;
    swapper.join();
    EXPECT_EQ(leaks, 0) << first_leak;
    EXPECT_GT(typed, 0);
    EXPECT_GT(listed, 0);
}
