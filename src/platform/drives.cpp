// Remote drives: DOS paths, wildcards and directory searches over the host
// directories behind the drive letters.
//
// Every path a remote station sends is taken apart here and walked one
// component at a time from the real path of the drive's directory; each step
// is turned back into a real path and checked to lie inside that directory,
// so that no spelling, link or ".." can lead out of it.
#include "platform/drives.h"
#include "platform/files.h"

#include "platform/host.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// Drive numbers count from 1 = A; C is the only current drive there is.
constexpr int CURRENT_DRIVE = 3;
constexpr int N_DRIVES = 26;

// Packed stamps that out-of-range times clamp to: 1980-01-01 00:00:00 and
// 2107-12-31 23:59:58, the first and last the PC's fields can hold.
constexpr uint16_t DOS_DATE_FIRST = (1 << 5) | 1;
constexpr uint16_t DOS_TIME_FIRST = 0;
constexpr uint16_t DOS_DATE_LAST = (127 << 9) | (12 << 5) | 31;
constexpr uint16_t DOS_TIME_LAST = (23 << 11) | (59 << 5) | 29;

// A DOS path taken apart: its drive and the components after the drive and
// the leading backslash (the current directory is the root, so a relative
// path and an absolute one mean the same).
struct parsed_path {
    int drive = CURRENT_DRIVE;
    std::vector<std::string> parts;
};

// ASCII upper case; other bytes stay as they are, so names in other code
// pages only match exactly.
char fold_case(char c)
{
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

// A drive letter, either case.
bool is_letter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Control characters never belong in a remote path or a listed name: they
// would reach the remote terminal and the session window as they are.
bool is_control(char c)
{
    unsigned char u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
}

// Equal names without regard to ASCII case.
bool same_without_case(const std::string &a, const char *b)
{
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (fold_case(a[i]) != fold_case(b[i]))
            return false;
    return i == a.size() && !b[i];
}

// Splits a remote path; 0 when it is missing, too long, holds a control
// character or an empty component (a doubled or trailing backslash).
int parse_dos_path(const char *text, parsed_path &path)
{
    if (!text)
        return 0;
    size_t len = strnlen(text, DOS_PATH_SIZE);
    if (len >= DOS_PATH_SIZE)
        return 0;
    for (size_t k = 0; k < len; ++k)
        if (is_control(text[k]))
            return 0;
    size_t i = 0;
    path.drive = CURRENT_DRIVE;
    path.parts.clear();
    if (len >= 2 && text[1] == ':' && is_letter(text[0])) {
        path.drive = fold_case(text[0]) - 'A' + 1;
        i = 2;
    }
    if (i < len && text[i] == '\\')
        ++i;
    if (i == len)
        return 1;
    std::string part;
    for (; i <= len; ++i) {
        if (i == len || text[i] == '\\') {
            if (part.empty())
                return 0;
            path.parts.push_back(part);
            part.clear();
        } else {
            part += text[i];
        }
    }
    return 1;
}

// The real path of a mapped drive's directory; 0 when the letter is not
// mapped or its directory is gone.
int drive_root(int drive, std::string &root)
{
    if (drive < 1 || drive > N_DRIVES || host.drive[drive - 1].empty())
        return 0;
    char *real = realpath(host.drive[drive - 1].c_str(), nullptr);
    if (!real)
        return 0;
    root = real;
    std::free(real);
    struct stat st;
    return stat(root.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A real path lies inside the drive when it is the root or continues it
// with a whole component: /srv/c admits /srv/c/x but not /srv/cc.
bool inside_drive(const std::string &root, const std::string &path)
{
    if (root == "/")
        return !path.empty() && path[0] == '/';
    return path.compare(0, root.size(), root) == 0 &&
           (path.size() == root.size() || path[root.size()] == '/');
}

// A name in a directory given by its real path.
std::string join_path(const std::string &dir, const std::string &name)
{
    return dir == "/" ? "/" + name : dir + "/" + name;
}

// The real path of `path` when it stays inside the drive (links followed).
int real_inside(const std::string &root, const std::string &path, std::string &real)
{
    char *r = realpath(path.c_str(), nullptr);
    if (!r)
        return 0;
    real = r;
    std::free(r);
    return inside_drive(root, real);
}

// A component that can name an entry: no dot file and no wildcard (DOS
// names hold none). A '/' needs no check: it is compared with the names of
// a directory, and no host name holds one.
bool plain_component(const std::string &part)
{
    return part[0] != '.' && part.find_first_of("*?") == std::string::npos;
}

// The entry of `dir` a plain component names: the exact name when there is
// one, else the first name in byte order that matches without case.
int find_entry(const std::string &dir, const std::string &part, std::string &name)
{
    DIR *d = opendir(dir.c_str());
    if (!d)
        return 0;
    bool found = false;
    while (const dirent *e = readdir(d)) {
        if (part == e->d_name) {
            name = e->d_name;
            found = true;
            break;
        }
        if (same_without_case(part, e->d_name) && (!found || name > e->d_name)) {
            name = e->d_name;
            found = true;
        }
    }
    closedir(d);
    return found;
}

// Walks the first `count` components from the drive root; every step is a
// real path inside the drive, and ".." pops a step (never the root itself).
int resolve_parts(const std::string &root, const std::vector<std::string> &parts, size_t count,
                  std::string &host_path)
{
    std::vector<std::string> trail{root};
    for (size_t i = 0; i < count; ++i) {
        const std::string &part = parts[i];
        if (part == ".")
            continue;
        if (part == "..") {
            if (trail.size() == 1)
                return 0;
            trail.pop_back();
            continue;
        }
        std::string name, next;
        if (!plain_component(part) || !find_entry(trail.back(), part, name) ||
            !real_inside(root, join_path(trail.back(), name), next))
            return 0;
        trail.push_back(next);
    }
    host_path = trail.back();
    return 1;
}

// A host path that is (or leads by links to) a directory.
bool is_host_directory(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Matches one part of a name with * and ? without case. A star remembers
// where it stood, and a mismatch goes back to it only, so the cost stays
// within pattern length times name length.
bool match_part(const char *pat, size_t pat_len, const char *text, size_t text_len)
{
    size_t p = 0, t = 0;
    size_t star = pat_len, resume = 0;
    while (t < text_len) {
        if (p < pat_len && pat[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pat_len && (pat[p] == '?' || fold_case(pat[p]) == fold_case(text[t]))) {
            ++p;
            ++t;
        } else if (star < pat_len) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pat_len && pat[p] == '*')
        ++p;
    return p == pat_len;
}

// Packs a modification time in local time as the PC's date and time words.
void pack_dos_stamp(time_t t, uint16_t &date, uint16_t &time_word)
{
    struct tm tm;
    if (!localtime_r(&t, &tm)) {
        date = t < 0 ? DOS_DATE_FIRST : DOS_DATE_LAST;
        time_word = t < 0 ? DOS_TIME_FIRST : DOS_TIME_LAST;
        return;
    }
    long year = long(tm.tm_year) + 1900;
    if (year < 1980) {
        date = DOS_DATE_FIRST;
        time_word = DOS_TIME_FIRST;
    } else if (year > 2107) {
        date = DOS_DATE_LAST;
        time_word = DOS_TIME_LAST;
    } else {
        date = uint16_t(((year - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
        time_word = uint16_t((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    }
}

// A search entry from the status of what it names; 0 for anything that is
// neither a regular file nor a directory.
int make_entry(const std::string &name, const struct stat &st, dos_dir_entry &entry)
{
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        return 0;
    entry.name = name;
    entry.attrib = S_ISDIR(st.st_mode) ? DOS_ATTR_DIRECTORY : 0;
    entry.size = S_ISDIR(st.st_mode) ? 0 : uint64_t(st.st_size);
    pack_dos_stamp(st.st_mtime, entry.wr_date, entry.wr_time);
    return 1;
}

// Names a search may show: no dot files, control characters or backslashes
// (a backslash would read as a separator on the remote side).
bool listable_name(const char *name)
{
    if (name[0] == '.')
        return false;
    for (const char *c = name; *c; ++c)
        if (is_control(*c) || *c == '\\')
            return false;
    return true;
}

// The status of a directory entry, following a link only when its target
// stays inside the drive.
int entry_status(const std::string &root, const std::string &path, struct stat &st)
{
    if (lstat(path.c_str(), &st) != 0)
        return 0;
    if (!S_ISLNK(st.st_mode))
        return 1;
    std::string real;
    return real_inside(root, path, real) && stat(real.c_str(), &st) == 0;
}

// Names of a directory, dot files and unlistable names left out, in byte order.
int read_names(const std::string &dir, std::vector<std::string> &names)
{
    DIR *d = opendir(dir.c_str());
    if (!d)
        return 0;
    while (const dirent *e = readdir(d))
        if (listable_name(e->d_name))
            names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    return 1;
}

} // namespace

int host_drive_mapped(char letter)
{
    return is_letter(letter) && !host.drive[fold_case(letter) - 'A'].empty();
}

int host_current_drive()
{
    return CURRENT_DRIVE;
}

int host_current_directory(int drive, char *out, size_t size)
{
    if (drive < 1 || drive > N_DRIVES || !host_drive_mapped(char('A' + drive - 1)) || !out ||
        size < 4)
        return 0;
    out[0] = char('A' + drive - 1);
    out[1] = ':';
    out[2] = '\\';
    out[3] = '\0';
    return 1;
}

int host_is_directory(const char *dos_path)
{
    std::string path;
    return host_resolve_dos_path(dos_path, path) && is_host_directory(path);
}

// "." and ".." come first, as the PC's search returned them, and only in a
// subdirectory; the rest follows in byte order of names.
int host_find_files(const char *pattern, std::vector<dos_dir_entry> &entries)
{
    entries.clear();
    parsed_path path;
    std::string root, dir;
    if (!parse_dos_path(pattern, path) || path.parts.empty() || !drive_root(path.drive, root) ||
        !resolve_parts(root, path.parts, path.parts.size() - 1, dir) || !is_host_directory(dir))
        return DOS_FIND_NO_PATH;
    const char *wild = path.parts.back().c_str();
    std::vector<std::string> names;
    if (!read_names(dir, names))
        return DOS_FIND_NO_PATH;
    dos_dir_entry entry;
    struct stat st;
    if (dir != root) {
        for (const char *dots : {".", ".."})
            if (dos_wildcard_match(wild, dots) && stat(join_path(dir, dots).c_str(), &st) == 0 &&
                make_entry(dots, st, entry))
                entries.push_back(entry);
    }
    for (const std::string &name : names)
        if (dos_wildcard_match(wild, name.c_str()) &&
            entry_status(root, join_path(dir, name), st) && make_entry(name, st, entry))
            entries.push_back(entry);
    return DOS_FIND_OK;
}

uint64_t host_disk_free(int drive)
{
    std::string root;
    struct statvfs vs;
    if (!drive_root(drive, root) || statvfs(root.c_str(), &vs) != 0)
        return 0;
    uint64_t blocks = vs.f_bavail, unit = vs.f_frsize;
    if (unit && blocks > UINT64_MAX / unit)
        return UINT64_MAX;
    return blocks * unit;
}

// Opens the checked real path itself, without following a link put in its
// place since, and without blocking on a FIFO or device before fstat can
// refuse it.
std::FILE *host_open_remote_file(const char *dos_path)
{
    std::string path;
    if (!host_resolve_dos_path(dos_path, path))
        return nullptr;
    return host_open_regular_file(path.c_str(), O_NOFOLLOW);
}

// Splits both strings at their last dot and matches name with name and
// extension with extension; a string without a dot has an empty extension.
int dos_wildcard_match(const char *pattern, const char *name)
{
    if (!pattern || !name)
        return 0;
    size_t pat_len = std::strlen(pattern), name_len = std::strlen(name);
    const char *pat_dot = std::strrchr(pattern, '.');
    const char *name_dot = std::strrchr(name, '.');
    size_t pat_base = pat_dot ? size_t(pat_dot - pattern) : pat_len;
    size_t name_base = name_dot ? size_t(name_dot - name) : name_len;
    size_t pat_ext = pat_dot ? pat_base + 1 : pat_len;
    size_t name_ext = name_dot ? name_base + 1 : name_len;
    return match_part(pattern, pat_base, name, name_base) &&
           match_part(pattern + pat_ext, pat_len - pat_ext, name + name_ext, name_len - name_ext);
}

int host_resolve_dos_path(const char *dos_path, std::string &host_path)
{
    parsed_path path;
    std::string root;
    return parse_dos_path(dos_path, path) && drive_root(path.drive, root) &&
           resolve_parts(root, path.parts, path.parts.size(), host_path);
}
