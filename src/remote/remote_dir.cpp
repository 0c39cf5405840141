// The remote DIR and TYPE commands: a directory listing and a text file of
// this station's drives, sent across the link in DOS form. The drives, the
// path resolution and the confinement to the mapped directories are the
// host layer's (platform/drives); this module composes the patterns and the
// replies, with every buffer bounded by the PC's 128-byte path.
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/velmorix.h"
#include "platform/drives.h"
#include "remote/remote.h"
#include "ui/scrollbk.h"
#include "util/crlf.h"
#include "util/skpwite.h"

namespace {

const char *const ALL_FILES = "*.*";

// TYPE stops queueing while less than this is left of the memory budget,
// so that the scroll-back store and the link keep room to work.
constexpr uint32_t TYPE_MEMORY_RESERVE = 2 * SCROLLBACK_MEMORY_RESERVE;

// A piece of a line that TYPE sends: at most this many characters.
constexpr size_t TYPE_PIECE = 127;

// Upper-cases the letters in place (the remote side's paths are DOS paths).
void upper_case(char *text)
{
    for (; *text; ++text)
        if (*text >= 'a' && *text <= 'z')
            *text = char(*text - 'a' + 'A');
}

// Appends `tail` when the result still fits the path buffer; 0 otherwise.
int append_path(char *path, const char *tail)
{
    size_t n = std::strlen(path), m = std::strlen(tail);
    if (n + m >= DOS_PATH_SIZE)
        return 0;
    std::memcpy(path + n, tail, m + 1);
    return 1;
}

// The directory with a separating backslash unless it ends with one, then
// `tail`, into `out`; 0 when it would not fit.
int join_path(char *out, const char *directory, const char *tail)
{
    out[0] = '\0';
    if (!append_path(out, directory))
        return 0;
    size_t n = std::strlen(out);
    if ((n == 0 || out[n - 1] != '\\') && !append_path(out, "\\"))
        return 0;
    return append_path(out, tail);
}

// One piece of a text line: up to 127 bytes, ending after a line feed. Any
// byte may be in it, a NUL too, so the piece goes by its length.
size_t read_type_piece(std::FILE *f, char *piece)
{
    size_t n = 0;
    while (n < TYPE_PIECE) {
        int c = read_text_char(f);
        if (c == EOF)
            break;
        piece[n++] = char(c);
        if (c == '\n')
            break;
    }
    return n;
}

// Size of an open regular file in bytes.
unsigned long long file_size(std::FILE *f)
{
    if (fseeko(f, 0, SEEK_END) != 0)
        return 0;
    off_t size = ftello(f);
    std::rewind(f);
    return size < 0 ? 0 : static_cast<unsigned long long>(size);
}

// One line of a directory listing.
void send_listing_line(int s, const dos_dir_entry &e)
{
    char size_field[24];
    if (e.attrib & DOS_ATTR_DIRECTORY)
        std::snprintf(size_field, sizeof size_field, " Directory");
    else
        std::snprintf(size_field, sizeof size_field, "%10llu", static_cast<unsigned long long>(e.size));
    int month = (e.wr_date >> 5) & 0x0F, day = e.wr_date & 0x1F, year = (1980 + (e.wr_date >> 9)) % 100;
    int hour = e.wr_time >> 11, minute = (e.wr_time >> 5) & 0x3F;
    printf_across_link(s, "%-12.12s  %s  %2d/%02d/%02d  %2d:%02d\n", e.name.c_str(), size_field, month, day,
                       year, hour, minute);
}

} // namespace

void remote_type(int s, char *argument)
{
    upper_case(argument);
    char directory[DOS_PATH_SIZE];
    char drive = argument[0];
    if (argument[0] == '\0' || argument[1] != ':') {
        if (!host_current_directory(host_current_drive(), directory, sizeof directory)) {
            printf_across_link(s, ">> Error reading directory!\n");
            return;
        }
        drive = directory[0];
    }
    if (!drive_allowed(drive)) {
        printf_across_link(s, ">> Invalid drive %c:\n", drive);
        return;
    }
    std::FILE *f = std::strlen(argument) < DOS_PATH_SIZE ? host_open_remote_file(argument) : nullptr;
    if (!f) {
        printf_across_link(s, ">> Unable to access file %.*s.\n", int(DOS_PATH_SIZE - 1), argument);
        return;
    }
    unsigned long long size = file_size(f);
    unsigned long long sent = 0;
    bool cut = false;
    printf_across_link(s, "\n>> Start-Of-File\n");
    char piece[TYPE_PIECE];
    for (size_t n; (n = read_type_piece(f, piece)) > 0; sent += n) {
        if (mem_avail() < TYPE_MEMORY_RESERVE) {
            cut = true;
            break;
        }
        send_across_link(s, piece, uint16_t(n));
    }
    std::fclose(f);
    if (cut)
        printf_across_link(s, "\n>> File too large for memory: sent %llu of %llu bytes.\n", sent, size);
    else
        printf_across_link(s, "\n>> End-Of-File\n");
}

void remote_dir(int s, char *argument)
{
    int drive = host_current_drive();
    char *text = skip_white(argument);
    char arg[DOS_PATH_SIZE];
    if (std::strlen(text) >= DOS_PATH_SIZE) {
        printf_across_link(s, ">> Path not found.\n");
        return;
    }
    std::strcpy(arg, *text ? text : ALL_FILES);
    upper_case(arg);
    bool has_drive = arg[0] && arg[1] == ':';
    if (has_drive) {
        if (!drive_allowed(arg[0])) {
            printf_across_link(s, ">> Invalid drive %c:\n", arg[0]);
            return;
        }
        drive = arg[0] - 'A' + 1;
    }
    size_t n = std::strlen(arg);
    if ((arg[n - 1] == '\\' || arg[n - 1] == ':') && !append_path(arg, ALL_FILES)) {
        printf_across_link(s, ">> Path not found.\n");
        return;
    }
    char directory[DOS_PATH_SIZE];
    if (!host_current_directory(drive, directory, sizeof directory)) {
        printf_across_link(s, ">> Error getting current directory of drive %c.\n", char('A' + drive - 1));
        return;
    }
    if (!drive_allowed(directory[0])) {
        printf_across_link(s, ">> Invalid drive %c:\n", directory[0]);
        return;
    }
    char pattern[DOS_PATH_SIZE];
    int fits = 1;
    if (has_drive && arg[2] == '\\')
        std::strcpy(pattern, arg);
    else if (has_drive)
        fits = join_path(pattern, directory, arg + 2);
    else if (arg[0] == '\\')
        std::strcpy(pattern, arg);
    else
        fits = join_path(pattern, directory, arg);
    if (fits && !std::strchr(pattern, '*') && !std::strchr(arg, '?') && host_is_directory(pattern))
        fits = append_path(pattern, "\\*.*");
    if (!fits) {
        printf_across_link(s, ">> Path not found.\n");
        return;
    }
    printf_across_link(s, ">> Directory of %s\n", pattern);
    std::vector<dos_dir_entry> entries;
    if (host_find_files(pattern, entries) != DOS_FIND_OK) {
        printf_across_link(s, ">> Path not found.\n");
        return;
    }
    for (const dos_dir_entry &e : entries)
        send_listing_line(s, e);
    printf_across_link(s, ">> %llu bytes free on disk.\n", static_cast<unsigned long long>(host_disk_free(drive)));
}
