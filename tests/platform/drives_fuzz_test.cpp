// Seeded fuzz of the remote-drive operations: random remote paths built from
// the characters and names that matter (separators, "..", drive colons,
// wildcards, slashes, names of the tree and raw bytes) must never crash, and
// nothing they resolve, list or open may lie outside the mapped drives.
#include "platform/drives.h"
#include "platform/host.h"
#include "platform/drive_scratch.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char SECRET[] = "FUZZ-SECRET-91c2";

// Drives C and D and, beside them, "cc" with the secret; C links out to /etc,
// to the secret and to cc, and has links inside, a FIFO and a dot file.
class fuzz_tree : public drive_scratch {
protected:
    void SetUp() override
    {
        drive_scratch::SetUp();
        if (HasFatalFailure())
            return;
        for (const char *dir : {"c", "d", "cc", "c/DATA", "c/DATA/sub"})
            ASSERT_EQ(mkdir(at(dir).c_str(), 0755), 0) << dir;
        for (const char *file : {"cc/secret.txt", "cc/outsider.txt"})
            write_file_text(at(file), SECRET);
        for (const char *file : {"c/README.TXT", "c/readme.txt", "c/notes.txt", "c/.hidden",
                                 "c/DATA/report.doc", "c/DATA/sub/deep.txt", "d/onlyd.txt"})
            write_file_text(at(file), "plain text\n");
        const char *links[][2] = {
            {"/etc", "c/etc"},       {"../cc/secret.txt", "c/secret"}, {"../cc", "c/outdir"},
            {"notes.txt", "c/inlink.txt"}, {"DATA", "c/datalink"}, {".", "c/loop"},
            {"../c", "d/uplink"},
        };
        for (const auto &link : links)
            ASSERT_EQ(symlink(link[0], at(link[1]).c_str()), 0) << link[1];
        ASSERT_EQ(mkfifo(at("c/fifo").c_str(), 0644), 0);
        host.drive['C' - 'A'] = at("c");
        host.drive['D' - 'A'] = at("d");
    }

};

const char *const TOKENS[] = {
    "\\", "\\", "\\", "..", "..", ":", "*", "?", ".", "/", "C:", "D:", "c:", "E:", "*.*",
    "DATA", "data", "SUB", "README.TXT", "readme", "NOTES.TXT", "ETC", "etc", "passwd",
    "SECRET", "secret.txt", "OUTDIR", "CC", "INLINK.TXT", "DATALINK", "LOOP", "FIFO",
    "UPLINK", ".HIDDEN", "TXT", " ",
};

const char *const PREFIXES[] = {"", "\\", "C:", "C:\\", "c:\\", "D:\\", "D:", "E:\\", "/"};
const char *const COMPONENTS[] = {
    "..", "..", ".", "DATA", "sub", "README.TXT", "readme.txt", "NOTES.TXT", "deep.txt",
    "REPORT.DOC", "ETC", "passwd", "SECRET", "OUTDIR", "secret.txt", "CC", "c", "INLINK.TXT",
    "DATALINK", "LOOP", "FIFO", "UPLINK", "ONLYD.TXT", ".HIDDEN", "*.*", "*.TXT", "?EADME.*",
};

// Tokens strung together at random: mostly nonsense, some raw bytes, now
// and then long enough to pass the 128-byte limit.
std::string random_tokens(std::mt19937 &rng)
{
    size_t n_tokens = rng() % 16 == 0 ? 30 + rng() % 50 : rng() % 12;
    std::string path;
    for (size_t i = 0; i < n_tokens; ++i) {
        if (rng() % 6 == 0)
            path += char(1 + rng() % 255);
        else
            path += TOKENS[rng() % std::size(TOKENS)];
    }
    return path;
}

// A drive prefix and names of the tree joined by backslashes, some of them
// changed a little (case flipped, a token or byte added), so that many paths
// get far into the tree before they are refused.
std::string random_components(std::mt19937 &rng)
{
    std::string path = PREFIXES[rng() % std::size(PREFIXES)];
    size_t n_parts = 1 + rng() % 6;
    for (size_t i = 0; i < n_parts; ++i) {
        std::string part = COMPONENTS[rng() % std::size(COMPONENTS)];
        switch (rng() % 8) {
        case 0:
            part[rng() % part.size()] ^= 0x20;
            break;
        case 1:
            part.insert(rng() % (part.size() + 1), TOKENS[rng() % std::size(TOKENS)]);
            break;
        case 2:
            part.insert(rng() % (part.size() + 1), 1, char(1 + rng() % 255));
            break;
        default:
            break;
        }
        path += (i ? "\\" : "") + part;
    }
    return path;
}

// A random remote path of either kind.
std::string random_path(std::mt19937 &rng)
{
    return rng() % 2 ? random_tokens(rng) : random_components(rng);
}

// Where an open stream's descriptor leads.
std::string stream_target(std::FILE *f)
{
    char buf[4096];
    std::string link = "/proc/self/fd/" + std::to_string(fileno(f));
    ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
    return n < 0 ? "" : std::string(buf, size_t(n));
}

// Plain recursive glob, fine for short strings.
bool reference_glob(const char *p, const char *t)
{
    if (!*p)
        return !*t;
    if (*p == '*')
        return reference_glob(p + 1, t) || (*t && reference_glob(p, t + 1));
    if (!*t)
        return false;
    if (*p == '?' || std::toupper(static_cast<unsigned char>(*p)) ==
                         std::toupper(static_cast<unsigned char>(*t)))
        return reference_glob(p + 1, t + 1);
    return false;
}

// Name and extension matched apart, split at the last dot.
int reference_match(const std::string &pattern, const std::string &name)
{
    size_t pd = pattern.rfind('.'), nd = name.rfind('.');
    std::string pb = pattern.substr(0, pd), nb = name.substr(0, nd);
    std::string pe = pd == std::string::npos ? "" : pattern.substr(pd + 1);
    std::string ne = nd == std::string::npos ? "" : name.substr(nd + 1);
    return reference_glob(pb.c_str(), nb.c_str()) && reference_glob(pe.c_str(), ne.c_str());
}

std::string random_from(std::mt19937 &rng, const char *alphabet, size_t max_len)
{
    size_t n_chars = std::strlen(alphabet);
    std::string s(rng() % (max_len + 1), ' ');
    for (char &c : s)
        c = alphabet[rng() % n_chars];
    return s;
}

} // namespace

TEST_F(fuzz_tree, ResolvedPathsStayInsideTheDrives)
{
    std::mt19937 rng(fuzz_seed(20240611));
    int resolved = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string dos = random_path(rng);
        std::string path;
        if (host_resolve_dos_path(dos.c_str(), path)) {
            ++resolved;
            ASSERT_TRUE(inside_a_drive(path)) << dos << " -> " << path;
        }
        if (host_is_directory(dos.c_str())) {
            struct stat st;
            ASSERT_TRUE(host_resolve_dos_path(dos.c_str(), path)) << dos;
            ASSERT_TRUE(stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) << dos;
        }
    }
    EXPECT_GT(resolved, 500);   // the fuzz reaches real entries, not just refusals
}

TEST_F(fuzz_tree, SearchesListNothingFromOutside)
{
    const std::set<std::string> known = {".", "..", "DATA", "sub", "deep.txt", "report.doc",
                                         "README.TXT", "readme.txt", "notes.txt", "inlink.txt",
                                         "datalink", "loop", "onlyd.txt"};
    std::mt19937 rng(fuzz_seed(777));
    int listed = 0;
    for (int i = 0; i < 12000; ++i) {
        std::string pattern = random_path(rng);
        if (rng() % 2)
            pattern += "\\*.*";
        std::vector<dos_dir_entry> entries;
        if (host_find_files(pattern.c_str(), entries) != DOS_FIND_OK) {
            ASSERT_TRUE(entries.empty()) << pattern;
            continue;
        }
        for (const auto &e : entries) {
            ++listed;
            ASSERT_TRUE(known.count(e.name)) << pattern << " listed " << e.name;
        }
    }
    EXPECT_GT(listed, 500);
}

TEST_F(fuzz_tree, OpenedFilesLieInsideTheDrives)
{
    std::mt19937 rng(fuzz_seed(4242));
    int opened = 0;
    alarm(60);   // a blocking open would end the test instead of hanging it
    for (int i = 0; i < 30000; ++i) {
        std::string dos = random_path(rng);
        std::FILE *f = host_open_remote_file(dos.c_str());
        if (!f)
            continue;
        ++opened;
        std::string target = stream_target(f);
        char buf[64] = {};
        size_t n = std::fread(buf, 1, sizeof buf - 1, f);
        std::fclose(f);
        ASSERT_TRUE(inside_a_drive(target)) << dos << " -> " << target;
        ASSERT_EQ(std::string(buf, n), "plain text\n") << dos;
    }
    alarm(0);
    EXPECT_GT(opened, 50);
}

TEST(DosWildcardFuzz, AgreesWithAPlainGlobAndSurvivesAnyBytes)
{
    std::mt19937 rng(fuzz_seed(99));
    for (int i = 0; i < 200000; ++i) {
        std::string pattern = random_from(rng, "*?.aAbB", 8);
        std::string name = random_from(rng, ".aAbBc", 8);
        ASSERT_EQ(dos_wildcard_match(pattern.c_str(), name.c_str()),
                  reference_match(pattern, name))
            << pattern << " ~ " << name;
    }
    for (int i = 0; i < 3000; ++i) {
        std::string pattern(rng() % 400, ' '), name(rng() % 400, ' ');
        for (char &c : pattern)
            c = rng() % 3 ? "*?.a"[rng() % 4] : char(1 + rng() % 255);
        for (char &c : name)
            c = rng() % 3 ? "a.A"[rng() % 3] : char(1 + rng() % 255);
        int m = dos_wildcard_match(pattern.c_str(), name.c_str());
        ASSERT_TRUE(m == 0 || m == 1);
    }
}
