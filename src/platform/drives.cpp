// Remote drives: DOS paths, wildcards and directory searches over the host
// directories behind the drive letters.
//
// Every path a remote station sends is taken apart here and walked one
// component at a time through open directories, starting from the drive's
// root directory: each step opens a name inside the directory opened by the
// step before, never following a link in the open, and a link is followed
// only by walking its target the same way. What was checked is what gets
// opened, listed or typed, so a tree changed meanwhile (a directory swapped
// for a link to the outside, say) can lead nowhere outside the drive.
#include "platform/drives.h"
#include "platform/files.h"

#include "platform/host.h"

#include <algorithm>
#include <climits>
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

// Most symbolic links one walk follows (the kernel's own bound), so that a
// loop of links ends the walk instead of running on.
constexpr int MAX_LINKS = 40;

// A walk down a drive, held as open directories: each was opened inside the
// one before it by a name the walk checked, so it lies inside the drive
// whatever has been renamed since. Closes its directories when it ends.
struct drive_walk {
    std::string root_path;                // the root's real path
    std::vector<std::string> root_parts;  // its names, from the top
    std::vector<int> dirs;                // dirs[0] the root; the last, where the walk stands
    std::vector<std::string> names;       // names[i]: the name of dirs[i + 1] in dirs[i]
    std::string leaf;                     // the entry the walk ends at when it is no directory
    size_t above = 0;                     // levels above the root while a link's target passes there
    int links = 0;                        // links followed so far

    drive_walk() = default;
    drive_walk(const drive_walk &) = delete;
    drive_walk &operator=(const drive_walk &) = delete;
    ~drive_walk()
    {
        for (int fd : dirs)
            close(fd);
    }
};

// Splits text at every `sep`, keeping empty pieces.
std::vector<std::string> split_at(const std::string &text, char sep)
{
    std::vector<std::string> parts;
    size_t from = 0;
    for (size_t at; (at = text.find(sep, from)) != std::string::npos; from = at + 1)
        parts.push_back(text.substr(from, at - from));
    parts.push_back(text.substr(from));
    return parts;
}

// Starts a walk at the root of a mapped drive; 0 when the letter is not
// mapped or its directory is gone.
int start_walk(int drive, drive_walk &w)
{
    if (!drive_root(drive, w.root_path))
        return 0;
    int fd = open(w.root_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    w.dirs.push_back(fd);
    for (const std::string &part : split_at(w.root_path, '/'))
        if (!part.empty())
            w.root_parts.push_back(part);
    return 1;
}

// A second walk standing where `w` stands, with directories of its own.
int copy_walk(const drive_walk &w, drive_walk &copy)
{
    for (int fd : w.dirs) {
        int dup = fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (dup < 0)
            return 0;
        copy.dirs.push_back(dup);
    }
    copy.root_path = w.root_path;
    copy.root_parts = w.root_parts;
    copy.names = w.names;
    copy.links = w.links;
    return 1;
}

// Goes back to the directory the current one was opened from.
void walk_up(drive_walk &w)
{
    close(w.dirs.back());
    w.dirs.pop_back();
    w.names.pop_back();
}

int take_link(drive_walk &w, int link_fd, bool last);

// Takes one name, spelled as the host spells it, from where the walk stands:
// a directory is entered, a link gives way to its target, and anything else
// ends the walk as its leaf when nothing follows (`last`). While a link's
// target passes above the root, only the way back down the root's own path
// leads on.
int take_name(drive_walk &w, const std::string &name, bool last)
{
    if (name.empty() || name == ".")
        return 1;
    if (name == "..") {
        if (!w.above && w.dirs.size() > 1)
            walk_up(w);
        else if (w.above < w.root_parts.size())
            ++w.above;
        return 1;
    }
    if (w.above) {
        if (name != w.root_parts[w.root_parts.size() - w.above])
            return 0;
        --w.above;
        return 1;
    }
    int fd = openat(w.dirs.back(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return 0;
    struct stat st;
    int ok = fstat(fd, &st) == 0;
    if (ok && S_ISDIR(st.st_mode)) {
        w.dirs.push_back(fd);
        w.names.push_back(name);
        return 1;
    }
    if (ok && S_ISLNK(st.st_mode))
        ok = take_link(w, fd, last);
    else if (ok && last)
        w.leaf = name;
    else
        ok = 0;
    close(fd);
    return ok;
}

// Follows the link open as `link_fd` (the very link that was checked): its
// target is taken name by name, from the root for an absolute target, which
// then has to come down the root's own path, else from the link's directory.
// A target that ends above the root leads out of the drive.
int take_link(drive_walk &w, int link_fd, bool last)
{
    char target[PATH_MAX];
    ssize_t n = ++w.links > MAX_LINKS ? -1 : readlinkat(link_fd, "", target, sizeof target);
    if (n <= 0 || size_t(n) >= sizeof target)
        return 0;
    std::vector<std::string> parts = split_at(std::string(target, size_t(n)), '/');
    if (target[0] == '/') {
        while (w.dirs.size() > 1)
            walk_up(w);
        w.above = w.root_parts.size();
    }
    for (size_t i = 0; i < parts.size(); ++i)
        if (!take_name(w, parts[i], last && i + 1 == parts.size()))
            return 0;
    return w.above == 0;
}

// A component that can name an entry: no dot file and no wildcard (DOS
// names hold none). A '/' needs no check: it is compared with the names of
// a directory, and no host name holds one.
bool plain_component(const std::string &part)
{
    return part[0] != '.' && part.find_first_of("*?") == std::string::npos;
}

// Every name of the open directory, read through a descriptor of its own
// so that each reading starts at the first name.
int dir_names(int dir, std::vector<std::string> &names)
{
    int fd = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    DIR *d = fdopendir(fd);
    if (!d) {
        close(fd);
        return 0;
    }
    while (const dirent *e = readdir(d))
        names.push_back(e->d_name);
    closedir(d);
    return 1;
}

// The entry of the open directory that a plain component names: the exact
// name when there is one, else the first name in byte order that matches
// without case.
int find_entry(int dir, const std::string &part, std::string &name)
{
    std::vector<std::string> names;
    if (!dir_names(dir, names))
        return 0;
    bool found = false;
    for (const std::string &entry : names) {
        if (part == entry) {
            name = entry;
            return 1;
        }
        if (same_without_case(part, entry.c_str()) && (!found || name > entry)) {
            name = entry;
            found = true;
        }
    }
    return found;
}

// Walks the first `count` components of a DOS path from the drive root: each
// takes the entry of its directory that it names, and ".." goes back one
// directory but never above the root. Only "." may follow an entry that is
// no directory.
int walk_dos_path(drive_walk &w, const std::vector<std::string> &parts, size_t count)
{
    size_t end = count;
    while (end > 0 && parts[end - 1] == ".")
        --end;
    for (size_t i = 0; i < end; ++i) {
        const std::string &part = parts[i];
        if (part == ".")
            continue;
        if (part == "..") {
            if (w.dirs.size() == 1)
                return 0;
            walk_up(w);
            continue;
        }
        std::string name;
        if (!plain_component(part) || !find_entry(w.dirs.back(), part, name) ||
            !take_name(w, name, i + 1 == end))
            return 0;
    }
    return 1;
}

// Walks a whole DOS path, or all of it but its last component (a search's
// pattern) when `all_but_last`.
int walk_dos_text(const char *dos_path, bool all_but_last, drive_walk &w, std::string &last)
{
    parsed_path path;
    if (!parse_dos_path(dos_path, path) || (all_but_last && path.parts.empty()) ||
        !start_walk(path.drive, w))
        return 0;
    size_t count = path.parts.size() - (all_but_last ? 1 : 0);
    if (all_but_last)
        last = path.parts.back();
    return walk_dos_path(w, path.parts, count);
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

// The status of an entry of the directory the walk stands in; a link is
// followed by a copy of the walk, so only as far as it stays inside.
int entry_status(const drive_walk &w, const std::string &name, struct stat &st)
{
    if (fstatat(w.dirs.back(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return 0;
    if (!S_ISLNK(st.st_mode))
        return 1;
    drive_walk link;
    if (!copy_walk(w, link) || !take_name(link, name, true))
        return 0;
    return link.leaf.empty() ? fstat(link.dirs.back(), &st) == 0
                             : fstatat(link.dirs.back(), link.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Names of the open directory, dot files and unlistable names left out, in byte order.
int read_names(int dir, std::vector<std::string> &names)
{
    std::vector<std::string> all;
    if (!dir_names(dir, all))
        return 0;
    for (const std::string &name : all)
        if (listable_name(name.c_str()))
            names.push_back(name);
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
    drive_walk w;
    std::string unused;
    return walk_dos_text(dos_path, false, w, unused) && w.leaf.empty();
}

// "." and ".." come first, as the PC's search returned them, and only in a
// subdirectory; the rest follows in byte order of names. The directory is
// read and its entries looked at through the descriptor the walk opened.
int host_find_files(const char *pattern, std::vector<dos_dir_entry> &entries)
{
    entries.clear();
    drive_walk w;
    std::string wild;
    std::vector<std::string> names;
    if (!walk_dos_text(pattern, true, w, wild) || !w.leaf.empty() || !read_names(w.dirs.back(), names))
        return DOS_FIND_NO_PATH;
    dos_dir_entry entry;
    struct stat st;
    if (w.dirs.size() > 1) {
        const std::pair<const char *, int> dots[] = {{".", w.dirs.back()}, {"..", w.dirs[w.dirs.size() - 2]}};
        for (const auto &[dot, fd] : dots)
            if (dos_wildcard_match(wild.c_str(), dot) && fstat(fd, &st) == 0 && make_entry(dot, st, entry))
                entries.push_back(entry);
    }
    for (const std::string &name : names)
        if (dos_wildcard_match(wild.c_str(), name.c_str()) && entry_status(w, name, st) &&
            make_entry(name, st, entry))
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

// Opens the leaf the walk ended at inside the directory it opened, without
// following a link put in its place since, and without blocking on a FIFO
// or device before fstat can refuse it.
std::FILE *host_open_remote_file(const char *dos_path)
{
    drive_walk w;
    std::string unused;
    if (!walk_dos_text(dos_path, false, w, unused) || w.leaf.empty())
        return nullptr;
    return host_open_regular_file_at(w.dirs.back(), w.leaf.c_str(), O_NOFOLLOW);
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

// The root's real path and the names the walk took from it.
int host_resolve_dos_path(const char *dos_path, std::string &host_path)
{
    drive_walk w;
    std::string unused;
    if (!walk_dos_text(dos_path, false, w, unused))
        return 0;
    host_path = w.root_path;
    std::vector<std::string> names = w.names;
    if (!w.leaf.empty())
        names.push_back(w.leaf);
    for (const std::string &name : names)
        host_path += (host_path == "/" ? "" : "/") + name;
    return 1;
}
