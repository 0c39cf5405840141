// The configuration file: defaults, validation, backups, atomic writes and
// values outside the editor's ranges.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "config/cfg_file.h"
#include "support/test_support.h"

namespace {

using bytes = std::vector<unsigned char>;

// Stores the low byte first, one byte at a time, so odd offsets such as 1931 work and the host's
// byte order plays no part: 0x378 becomes 0x78, 0x03.
void put16(bytes &b, size_t off, uint16_t v)
{
    b[off] = uint8_t(v & 0xFF);
    b[off + 1] = uint8_t(v >> 8);
}

// The default file, built from the layout table of the file format (offsets
// written out here, not taken from the record under test).
bytes default_image()
{
    // The zero fill stands for every field not written below, including the last byte, at 1946.
    bytes b(1947, 0);
    const char header[] = "Velmorix BINARY configuration file.";
    // Copies the 35 characters without the terminating NUL. The five bytes that follow bring the
    // header to 40 bytes, so the first call starts at offset 40.
    std::memcpy(&b[0], header, 35);
    b[35] = 0x0D;
    b[36] = 0x0A;
    b[37] = 0x1A;
    b[38] = 0x1A;
    b[39] = 0x00;
    // Four 7-byte calls fill offsets 40 to 67. Each character is shifted left one bit, as AX.25
    // sends it, and the seventh byte carries the SSID in bits 1 to 4: session 3 gets 0x60 + 6 =
    // 0x66.
    for (int s = 0; s < 4; ++s) {
        const char call[] = "NOCALL";
        for (int i = 0; i < 6; ++i)
            b[40 + 7 * s + i] = uint8_t(call[i] << 1);
        b[40 + 7 * s + 6] = uint8_t(0x60 + 2 * s);
    }
    std::memcpy(&b[1360], "BEACON", 6);  // beacon_path, zeros after it
    const uint8_t colors[7] = {0x6F, 0x1B, 0x1F, 0x1A, 0x1E, 0x00, 0x70};
    // The sixth colour differs by session, so the 0x00 in the table is overwritten at once:
    // session 0 gets 0x2F, session 3 gets 0x5F. The middle word of each display_unconnected entry,
    // at 1870 + 6 * s + 2, stays zero.
    for (int s = 0; s < 4; ++s) {
        std::memcpy(&b[1818 + 7 * s], colors, 7);
        b[1818 + 7 * s + 5] = uint8_t((s + 2) * 16 + 0x0F);
        put16(b, 1870 + 6 * s, 1);      // display_unconnected: show_headers
        put16(b, 1870 + 6 * s + 4, 1);  // show_others
    }
    // Offset and value of each 16-bit word. Where offsets step by three, as from 1928 to 1931, a
    // single byte lies between the words and is set separately below.
    struct {
        size_t off;
        uint16_t v;
    } words[] = {
        {1894, 50}, {1896, 16}, {1898, 8},   {1900, 60},  {1902, 0},    {1904, 20},
        {1906, 7},  {1908, 256}, {1910, 2},  {1912, 70},  {1914, 2048}, {1920, 1},
        {1922, 0},  {1924, 1},  {1926, 1},   {1928, 0x378}, {1931, 0x378}, {1934, 0},
        {1936, 0x379}, {1939, 0x379}, {1942, 0}, {1944, 0},
    };
    for (auto &w : words)
        put16(b, w.off, w.v);
    // Low byte first, like the words: bits 0 to 25 are set except bit 1.
    b[1916] = 0xFD;  // remote_drives 0x03FFFFFD
    b[1917] = 0xFF;
    b[1918] = 0xFF;
    b[1919] = 0x03;
    b[1930] = 0x01;  // tx_bit
    b[1933] = 0x02;  // ptt_bit
    b[1938] = 0x08;  // rx_bit
    b[1941] = 0x80;  // cd_bit
    return b;
}

// Kept outside the fixture because collect is a plain function and has no object to write to.
// SetUp empties it before each test.
std::vector<std::string> messages;

void collect(const char *text) { messages.push_back(text); }

// The member order matters: path is initialised from dir, so dir must be declared first.
struct config_fixture : ::testing::Test {
    scratch_dir dir;
    std::string path = dir.file("VELMORIX.CFG");
    void SetUp() override
    {
        // cfg and the message sink are global, so values left by an earlier test in the same
        // process must be cleared here.
        reset_config_record();
        messages.clear();
        set_config_message_sink(collect);
    }
    std::string all_messages() const
    {
        // The pieces are joined with nothing between them, so a test compares the complete text no
        // matter how many sink calls delivered it.
        std::string s;
        for (auto &m : messages)
            s += m;
        return s;
    }
};

} // namespace

TEST_F(config_fixture, MissingFileIsCreatedWithTheDefaultImage)
{
    // Starts at a value that is neither 0 nor 1, so the check passes only if the call itself
    // stores the result.
    uint16_t created = 7;
    ASSERT_EQ(read_config_file(path.c_str(), &created), 1);
    EXPECT_EQ(created, 1);
    EXPECT_EQ(all_messages(), "Config file " + path + " doesn't exist.  CREATING.  OK.");
    EXPECT_EQ(read_file_bytes(path), default_image());
    // Compares the raw bytes of the live record, so a field that moved within the structure shows
    // up as well as a wrong value.
    bytes in_memory(reinterpret_cast<unsigned char *>(&cfg), reinterpret_cast<unsigned char *>(&cfg) + 1947);
    EXPECT_EQ(in_memory, default_image());
    // No temporary file is left beside it.
    int n = 0;
    for (auto &e : std::filesystem::directory_iterator(dir.path))
        (void)e, ++n;
    EXPECT_EQ(n, 1);
}

TEST_F(config_fixture, InvalidFilesAreReplacedAndKept)
{
    bytes good = default_image();
    // Without this change, a bad file accepted by mistake could still look like the defaults. With
    // 99 in place of 50, the file comparison below tells the two apart.
    good[1894] = 99;  // something that differs from the defaults
    bytes wrong_header = good;
    // One letter in the other case is enough to make the header invalid; the length stays right at
    // 1947.
    wrong_header[0] = 'v';
    bytes short_file(good.begin(), good.end() - 1);
    bytes long_file = good;
    long_file.push_back(0);
    struct row {
        const char *name;
        bytes content;
    } rows[] = {
        {"1946 bytes", short_file},
        {"1948 bytes", long_file},
        {"different header", wrong_header},
        {"empty file", {}},
    };
    for (const auto &r : rows) {
        write_file_bytes(path, r.content);
        // Removes the previous row's backup, so the .bak compared below can only come from this
        // row.
        std::filesystem::remove(path + ".bak");
        messages.clear();
        uint16_t created = 0;
        EXPECT_EQ(read_config_file(path.c_str(), &created), 1) << r.name;
        EXPECT_EQ(created, 1) << r.name;
        EXPECT_EQ(read_file_bytes(path), default_image()) << r.name;
        EXPECT_EQ(read_file_bytes(path + ".bak"), r.content) << r.name << ": old file kept";
        EXPECT_EQ(all_messages(), "Invalid config file " + path + " CREATING.  OK.  The old file is kept as " +
                                      path + ".bak.")
            << r.name;
    }
}

TEST_F(config_fixture, UnreadableFileIsNeverReplaced)
{
    // These names exist or are blocked in some way, unlike a missing file, so the loader must
    // report an error and neither create nor back up anything.
    struct row {
        const char *name;
        std::string path;
    } rows[] = {
        {"a directory", dir.path},
        {"below a plain file", path + "/inner.cfg"},
        {"a FIFO (no wait for a writer)", dir.file("fifo.cfg")},
        {"a link to a device", dir.file("zero.cfg")},
    };
    // Must come before the loop: the second row needs path to be a plain file, so that a name
    // below it cannot be opened.
    write_file_bytes(path, {1, 2, 3});
    // Opening a FIFO for reading normally blocks until a writer appears. No writer ever comes
    // here, so a loader that waited would hang the test.
    ASSERT_EQ(mkfifo(dir.file("fifo.cfg").c_str(), 0644), 0);
    // The device delivers zeros without end, so a loader that read to end of file would not
    // return.
    std::filesystem::create_symlink("/dev/zero", dir.file("zero.cfg"));
    for (const auto &r : rows) {
        messages.clear();
        uint16_t created = 0;
        EXPECT_EQ(read_config_file(r.path.c_str(), &created), 0) << r.name;
        EXPECT_EQ(created, 0) << r.name;
        EXPECT_EQ(all_messages(), "Error reading config file " + r.path + ".") << r.name;
    }
    EXPECT_EQ(read_file_bytes(path), (bytes{1, 2, 3}));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("zero.cfg"))) << "the link is not replaced";
    EXPECT_FALSE(file_exists(dir.file("zero.cfg.bak")));
}

TEST_F(config_fixture, FileThatCannotBeCreatedFails)
{
    std::string nowhere = dir.file("missing/dir/X.CFG");
    uint16_t created = 0;
    EXPECT_EQ(read_config_file(nowhere.c_str(), &created), 0);
    EXPECT_EQ(created, 0);
    EXPECT_EQ(all_messages(), "Config file " + nowhere + " doesn't exist.  CREATING.  ERROR!  No such file or directory.");
    // Creation failed, yet the record was reset before the call, so the 50 shows that the defaults
    // were applied in memory anyway.
    EXPECT_EQ(uint16_t(cfg.tx_start_flags), 50) << "the defaults are in force";
    uint16_t c2 = 0;
    EXPECT_EQ(read_config_file("", &c2), 0) << "an empty name can neither be opened nor created";
}

// A station directory that cannot take the new file: the reason is on the
// same line, and nothing is left behind.
TEST_F(config_fixture, CreatingSaysWhyItFailed)
{
    for (const write_failure &r : WRITE_FAILURES) {
        SCOPED_TRACE(r.name);
        messages.clear();
        r.prepare(dir.path);
        uint16_t created = 0;
        int ok = read_config_file(path.c_str(), &created);
        // Undone before the checks, so that the directory can be listed again and the next row
        // starts from a normal one.
        r.undo(dir.path);
        EXPECT_EQ(ok, 0);
        EXPECT_EQ(all_messages(),
                  "Config file " + path + " doesn't exist.  CREATING.  ERROR!  " + r.reason + ".");
        EXPECT_TRUE(std::filesystem::is_empty(dir.path));
    }
}

TEST_F(config_fixture, ValuesOutsideTheRangesLoadUnchangedAndAreClampedWhereUsed)
{
    // The first two numbers go into the file, the last two are what the accessors must return.
    // Sessions are held to 1 to 4 and welcome lines to 0 to 5, so 0 becomes 1 for sessions but
    // stays 0 for welcome lines.
    struct row {
        uint16_t n_sessions, n_welcome;
        int sessions_used, welcome_used;
    } rows[] = {
        {0, 0, 1, 0},
        {9, 7, 4, 5},
        {4, 5, 4, 5},
        {65535, 65535, 4, 5},
    };
    for (const auto &r : rows) {
        bytes image = default_image();
        put16(image, 1910, r.n_sessions);
        put16(image, 1816, r.n_welcome);
        put16(image, 1898, 1);       // ack_timeout below its range
        put16(image, 1906, 0xFFFF);  // max_outstanding above
        write_file_bytes(path, image);
        // Starts at 1, so the call has to store 0 to show that the file was loaded and not
        // created.
        uint16_t created = 1;
        ASSERT_EQ(read_config_file(path.c_str(), &created), 1);
        EXPECT_EQ(created, 0);
        EXPECT_TRUE(messages.empty());
        bytes in_memory(reinterpret_cast<unsigned char *>(&cfg),
                        reinterpret_cast<unsigned char *>(&cfg) + 1947);
        // The clamping must not leak into the record: a stored 65535 stays 65535 in memory, and
        // only cfg_n_sessions() and cfg_n_welcome_lines() return the limited number.
        EXPECT_EQ(in_memory, image);
        EXPECT_EQ(read_file_bytes(path), image) << "the file stays as it is";
        EXPECT_EQ(cfg_n_sessions(), r.sessions_used) << r.n_sessions;
        EXPECT_EQ(cfg_n_welcome_lines(), r.welcome_used) << r.n_welcome;
    }
}

TEST_F(config_fixture, OddOffsetFieldsRoundTrip)
{
    apply_default_config(cfg);
    // Gives 0x2FC, whose two bytes differ, so swapped bytes in the file would be noticed.
    cfg.ptt_port = 0x2F8 + 4;
    cfg.cd_port = 0x3FE;
    cfg.ptt_bit = 0x81;
    cfg.init_value = 0xA5;
    ASSERT_TRUE(write_config_file(path.c_str()));
    bytes b = read_file_bytes(path);
    EXPECT_EQ(b[1931] | (b[1932] << 8), 0x2FC);
    EXPECT_EQ(b[1939] | (b[1940] << 8), 0x3FE);
    // Wipes the record, so the values checked below must come from the file.
    reset_config_record();
    uint16_t created = 0;
    ASSERT_EQ(read_config_file(path.c_str(), &created), 1);
    // Packed fields are read by value: no reference may bind to them.
    EXPECT_EQ(uint16_t(cfg.ptt_port), 0x2FC);
    EXPECT_EQ(uint16_t(cfg.cd_port), 0x3FE);
    EXPECT_EQ(uint8_t(cfg.ptt_bit), 0x81);
    EXPECT_EQ(uint8_t(cfg.init_value), 0xA5);
}

TEST_F(config_fixture, WriteReplacesTheFileWhole)
{
    write_file_text(path, "old contents");
    // Group read without access for others is set explicitly, so the result does not depend on the
    // umask, and a replacement that forgot to copy the mode would show.
    std::filesystem::permissions(path, std::filesystem::perms(0640));
    apply_default_config(cfg);
    ASSERT_TRUE(write_config_file(path.c_str()));
    EXPECT_EQ(read_file_bytes(path), default_image());
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0640))
        << "the file keeps its permissions";
    EXPECT_FALSE(write_config_file(dir.file("no/such/dir.cfg").c_str()));
    EXPECT_FALSE(write_config_file(dir.path.c_str())) << "a directory cannot be replaced";
}

TEST_F(config_fixture, WriteRemovesTemporariesThatEarlierWritesLeftBehind)
{
    // Leftovers of writes killed before their rename, an hour old; a
    // temporary of a write running now; names that only look alike.
    const std::string base = std::filesystem::path(path).filename().string();
    // Both have the form of a temporary: the file name, a dot and six letters or digits.
    const char *stale[] = {".a1B2c3", ".zzzzzz"};
    // The first has that form but is new. The others do not fit: three characters, seven
    // characters, and one with a hyphen.
    const char *kept[] = {".fresh1", ".bak", ".1234567", ".ab-cd1"};
    for (const char *suffix : stale)
        write_file_text(path + suffix, "partial");
    for (const char *suffix : kept)
        write_file_text(path + suffix, "other");
    std::filesystem::create_directory(path + ".dir123");
    // The times are set after all the files are written, because writing would make them new
    // again.
    auto hour_ago = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
    for (const char *suffix : stale)
        std::filesystem::last_write_time(path + suffix, hour_ago);
    // The backup and the directory are made old too, so age alone must not condemn them. The
    // directory even has a six-character suffix, so only its type protects it.
    std::filesystem::last_write_time(path + ".bak", hour_ago);
    std::filesystem::last_write_time(path + ".dir123", hour_ago);
    apply_default_config(cfg);
    ASSERT_TRUE(write_config_file(path.c_str()));
    for (const char *suffix : stale)
        EXPECT_FALSE(file_exists(path + suffix)) << base << suffix;
    for (const char *suffix : kept)
        EXPECT_TRUE(file_exists(path + suffix)) << base << suffix;
    EXPECT_TRUE(std::filesystem::is_directory(path + ".dir123"));
    EXPECT_EQ(read_file_bytes(path), default_image());
}

TEST(ConfigCalls, SessionCallsFollowTheStationCall)
{
    // The SSID has four bits, so counting up wraps from 15 to 0: station SSID 14 gives 14, 15, 0
    // and 1.
    struct row {
        uint8_t ssid;
        int expect[4];
    } rows[] = {
        {0, {0, 1, 2, 3}},
        {14, {14, 15, 0, 1}},
        {15, {15, 0, 1, 2}},
    };
    for (const auto &r : rows) {
        config_record rec = {};
        std::memcpy(rec.my_calls[0].call, "\x9c\x60\x86\x82\x98\x98", 6);
        // For SSID 14 this is 0xE0 | 0x1C | 0x01 = 0xFD. The mask 0xE1 used below covers the bits
        // outside the SSID field, which must survive the wrap to 0.
        rec.my_calls[0].ssid = uint8_t(0xE0 | (r.ssid << 1) | 0x01);  // C bit and extension set
        derive_session_calls(rec);
        for (int s = 0; s < 4; ++s) {
            EXPECT_EQ(ax25_ssid(rec.my_calls[s]), r.expect[s]) << int(r.ssid) << " session " << s;
            EXPECT_EQ(rec.my_calls[s].ssid & 0xE1, 0xE1) << "other bits copied";
            EXPECT_EQ(std::memcmp(rec.my_calls[s].call, rec.my_calls[0].call, 6), 0);
        }
    }
}

TEST(ConfigFuzz, RandomAndTruncatedFilesNeverBreakLoading)
{
    scratch_dir dir;
    std::string path = dir.file("F.CFG");
    std::mt19937 rng(fuzz_seed(20261222));
    bytes good = default_image();
    // This test has no fixture, so it sets its own sink; the collecting one would otherwise pile
    // up text over 3000 rounds.
    set_config_message_sink([](const char *) {});
    for (int i = 0; i < 3000; ++i) {
        bytes b;
        switch (i % 3) {
        case 0:  // a valid header and random fields
            b = good;
            // Starts after the 40 header bytes, so the file stays valid and must load whatever its
            // fields hold.
            for (size_t k = 40; k < b.size(); ++k)
                b[k] = uint8_t(rng());
            break;
        case 1:  // truncated at a random length
            // The length is 0 to 1946, so it is always at least one byte short.
            b.assign(good.begin(), good.begin() + long(rng() % good.size()));
            break;
        default:  // random bytes of a random length around the right one
            // The length is 1940 to 1955, which includes the right one, 1947; then the random
            // header has to be what gets the file refused.
            b.resize(1940 + rng() % 16);
            for (auto &c : b)
                c = uint8_t(rng());
            break;
        }
        write_file_bytes(path, b);
        reset_config_record();
        uint16_t created = 0;
        // Succeeds for good and bad files alike, since a bad one is replaced by the defaults. No
        // .bak is removed between rounds, so replacing must also work with an older backup in
        // place.
        ASSERT_EQ(read_config_file(path.c_str(), &created), 1);
        ASSERT_GE(cfg_n_sessions(), 1);
        ASSERT_LE(cfg_n_sessions(), 4);
        ASSERT_LE(cfg_n_welcome_lines(), 5);
        // Validity is worked out from the bytes and not from the case number: right length and
        // right header mean loaded as is, anything else means replaced by the default image.
        if (b.size() == 1947 && std::memcmp(b.data(), good.data(), 40) == 0)
            ASSERT_EQ(created, 0);
        else
            ASSERT_EQ(read_file_bytes(path), good);
    }
}
