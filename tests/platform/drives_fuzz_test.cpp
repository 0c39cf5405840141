// Seeded fuzz of the remote-drive operations: random remote paths built from
// the characters and names that matter (separators, "..", drive colons,
// wildcards, slashes, names of the tree and raw bytes) must never crash, and
// nothing they resolve, list or open may lie outside the mapped drives.
#include "platform/drives.h"
#include "platform/host.h"
#include "platform/drive_scratch.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <set>
#include <sys/stat.h>
#include <thread>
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

// Drive C as a tree that another thread keeps changing, and beside it "out":
// files and directories that must never be read or listed through C.
class changing_tree : public drive_scratch {
protected:
    std::set<std::pair<dev_t, ino_t>> outside;   // every inode of "out"

    void SetUp() override
    {
        drive_scratch::SetUp();
        if (HasFatalFailure())
            return;
        for (const char *dir : {"c", "c/A", "c/A/B", "c/B", "out", "out/OUTDIR"})
            ASSERT_EQ(mkdir(at(dir).c_str(), 0755), 0) << dir;
        for (const char *file : {"c/f.txt", "c/A/f.txt", "c/A/B/g.txt", "c/B/g.txt"})
            write_file_text(at(file), "inside\n");
        for (const char *file : {"out/OUTFILE.TXT", "out/OUTDIR/OUTFILE.TXT", "out/f.txt"})
            write_file_text(at(file), SECRET);
        for (const char *name : {"out", "out/OUTDIR", "out/OUTFILE.TXT", "out/OUTDIR/OUTFILE.TXT",
                                 "out/f.txt"}) {
            struct stat st;
            ASSERT_EQ(lstat(at(name).c_str(), &st), 0) << name;
            outside.insert({st.st_dev, st.st_ino});
        }
        host.drive['C' - 'A'] = at("c");
    }
};

// The names the changing tree is made of (never a name of "out").
const char *const TREE_NAMES[] = {"A", "B", "f.txt", "g.txt", "L", "M"};

// Where the tree's links point: inside by several roads, and out.
std::vector<std::string> link_targets(const std::string &base)
{
    return {"A", ".", "..", "../A", "B/g.txt", "f.txt", "../c/A", base + "/c/A", base + "/c/f.txt",
            "L", base + "/out", base + "/out/OUTFILE.TXT", "../out", "../../out", "../../../out",
            "../out/f.txt", base + "/out/OUTDIR", "/etc"};
}

// A path of one to three tree names under C, as the changing thread uses it.
std::string tree_path(std::mt19937 &rng, const std::string &c)
{
    std::string path = c;
    for (size_t n = 1 + rng() % 3; n > 0; --n)
        path += std::string("/") + TREE_NAMES[rng() % std::size(TREE_NAMES)];
    return path;
}

// Every directory above `path` up to C is a real directory, so that a change
// made there stays inside C and never writes into "out" through a link.
bool stays_inside(const std::string &c, const std::string &path)
{
    for (size_t slash = path.find('/', c.size() + 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        struct stat st;
        if (lstat(path.substr(0, slash).c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return false;
    }
    return true;
}

// One random change of the tree: a file or directory made, an entry removed,
// renamed or exchanged with another, or a link made in or out.
void change_tree(std::mt19937 &rng, const std::string &c, const std::vector<std::string> &targets)
{
    std::string p = tree_path(rng, c), q = tree_path(rng, c);
    if (!stays_inside(c, p) || !stays_inside(c, q))
        return;
    switch (rng() % 7) {
    case 0: {
        int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd >= 0) {
            bool written = write(fd, "inside\n", 7) == 7;
            close(fd);
            if (!written)
                unlink(p.c_str());
        }
        break;
    }
    case 1:
        mkdir(p.c_str(), 0755);
        break;
    case 2:
        if (unlink(p.c_str()) != 0)
            rmdir(p.c_str());
        break;
    case 3:
        rename(p.c_str(), q.c_str());
        break;
    case 4:
    case 5:
        renameat2(AT_FDCWD, p.c_str(), AT_FDCWD, q.c_str(), RENAME_EXCHANGE);
        break;
    default:
        symlink(targets[rng() % targets.size()].c_str(), p.c_str());
        break;
    }
}

// A DOS path over the tree's names and the names of "out", with "." and "..".
std::string changing_path(std::mt19937 &rng)
{
    static const char *const parts[] = {"A", "B", "F.TXT", "g.txt", "L", "M", "OUTDIR",
                                        "OUTFILE.TXT", "..", "."};
    std::string path = "C:";
    for (size_t n = 1 + rng() % 4; n > 0; --n)
        path += std::string("\\") + parts[rng() % std::size(parts)];
    return path;
}

TEST_F(changing_tree, ResolvingWhileTheTreeChangesStaysInside)
{
    unsigned seed = fuzz_seed(31337);
    const std::set<std::string> listable(std::begin(TREE_NAMES), std::end(TREE_NAMES));
    std::atomic<bool> stop{false};
    std::thread changer([&, seed] {
        std::mt19937 rng(seed ^ 0x5bd1e995u);
        const std::vector<std::string> targets = link_targets(base);
        while (!stop)
            change_tree(rng, at("c"), targets);
    });
    std::mt19937 rng(seed);
    int opened = 0, listed = 0;
    std::string escape;   // the first thing that came from outside
    auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
    for (int i = 0; i < 50000 && escape.empty() && std::chrono::steady_clock::now() < give_up; ++i) {
        std::string dos = changing_path(rng);
        if (std::FILE *f = host_open_remote_file(dos.c_str())) {
            struct stat st = {};
            fstat(fileno(f), &st);
            char buf[64] = {};
            size_t n = std::fread(buf, 1, sizeof buf - 1, f);
            std::fclose(f);
            ++opened;
            if (outside.count({st.st_dev, st.st_ino}) || std::string(buf, n).find(SECRET) != std::string::npos)
                escape = "TYPE " + dos + " opened a file outside";
        }
        std::vector<dos_dir_entry> entries;
        std::string pattern = dos + (rng() % 2 ? "\\*.*" : "\\*.TXT");
        if (host_find_files(pattern.c_str(), entries) == DOS_FIND_OK)
            for (const auto &e : entries) {
                ++listed;
                if (e.name != "." && e.name != ".." && !listable.count(e.name))
                    escape = "DIR " + pattern + " listed " + e.name;
            }
        host_is_directory(dos.c_str());
    }
    stop = true;
    changer.join();
    EXPECT_EQ(escape, "");
    EXPECT_GT(opened, 0);
    EXPECT_GT(listed, 0);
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
