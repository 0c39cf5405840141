// Remote drives: the DOS disk services that the remote DIR and TYPE
// commands need, over host directories.
//
// A drive letter exists only as a `drive X = DIR` line of VELMORIX.INI
// (host.drive[]; drive C defaults to the station directory). Each drive's
// current directory is its root, and C is the current drive. A DOS path
// ("C:\DATA\README.TXT", "C:DOCS", "\X.TXT", "*.TXT") is resolved component
// by component under the drive's host directory, letters compared without
// case (an exact match wins, else the first match in name order); ".."
// never climbs above the drive root (such a path does not resolve); a
// symbolic link is followed only when its target stays inside the drive's
// directory (at most 40 links a path); dot files are never listed, typed or
// passed through. The walk goes through open directories from the drive's
// root, opening each name without following a link, and what it ends at is
// what gets opened or listed, so that renaming or swapping entries while a
// request runs leads nowhere else either. Nothing a remote path says can
// reach, list or reveal anything outside the mapped directories.
//
// Only this module sees the host file system for the remote services.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Longest DOS path or pattern a remote request may use (the PC's 128-byte
// buffer, NUL included).
constexpr size_t DOS_PATH_SIZE = 128;

// Attribute bit of a directory entry.
constexpr uint8_t DOS_ATTR_DIRECTORY = 0x10;

// One entry of a directory search, as the PC's search returned it.
struct dos_dir_entry {
    std::string name;   // the host name as it is (may be longer than 8.3)
    uint8_t attrib;     // DOS_ATTR_DIRECTORY for a directory, else 0
    uint64_t size;      // bytes (0 for a directory)
    uint16_t wr_date;   // packed: year-1980 << 9 | month << 5 | day (local time)
    uint16_t wr_time;   // packed: hour << 11 | minute << 5 | seconds / 2
};

// Result of a directory search.
constexpr int DOS_FIND_OK = 1;          // the directory resolved (entries may be none)
constexpr int DOS_FIND_NO_PATH = 0;     // the directory part does not resolve, or is refused

// 1 when the letter (either case) names a mapped drive.
int host_drive_mapped(char letter);
// The current drive as a number, 1 = A (always C, 3).
int host_current_drive();
// The current directory of drive `drive` (1 = A) as "C:\" into `out`
// (`size` bytes); 1, or 0 when the drive is not mapped.
int host_current_directory(int drive, char *out, size_t size);
// The DOS path names an existing directory inside its drive.
int host_is_directory(const char *dos_path);
// Searches a pattern ("C:\DATA\*.TXT"; drive letter and backslash form as
// composed by DIR, shorter than DOS_PATH_SIZE): every regular file and
// directory of the pattern's directory whose name matches the last
// component with DOS wildcards (* and ?; "*.*" matches every name), in
// name order after "." and ".." (listed for a subdirectory only), dot
// files, names with control characters or backslashes, links leading out
// of the drive, and entries that are neither files nor directories left
// out. DOS_FIND_NO_PATH when the directory does
// not resolve or the pattern is refused (too long, a NUL or wildcard in a
// directory part, an unmapped drive).
int host_find_files(const char *pattern, std::vector<dos_dir_entry> &entries);
// Free space of a drive (1 = A) in bytes, in 64 bits; 0 when not mapped.
uint64_t host_disk_free(int drive);
// Opens a DOS path for reading when it resolves to a regular file inside
// its drive (a FIFO, device or directory is refused without blocking);
// nullptr otherwise. A path without a drive letter is on the current drive,
// one without a leading backslash is relative to the drive's root.
std::FILE *host_open_remote_file(const char *dos_path);

// DOS wildcard match of one name against one pattern component, without
// case: both are split at their last dot, and the parts are matched with *
// (any run) and ? (one character). "*.*" matches every name.
int dos_wildcard_match(const char *pattern, const char *name);
// Resolves a DOS path to the host path of what it names (which must exist),
// with every rule above, spelled from the drive's real path and the names
// walked; 1 and `host_path` set, or 0. For tests: the operations above use
// the walk's open directories, never this text.
int host_resolve_dos_path(const char *dos_path, std::string &host_path);
