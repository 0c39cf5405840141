// Host file operations.
#include "platform/files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Opens files through raw descriptors to get open flags and checks that fopen lacks, then wraps
// them with fdopen. From then on the stream owns the descriptor, and whenever no stream results
// the descriptor is closed here.
std::FILE *host_create_new_text_file(const char *path)
{
    int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return nullptr;
    std::FILE *f = ::fdopen(fd, "w");
    if (!f)
        ::close(fd);
    return f;
}

std::FILE *host_open_regular_file(const char *path, int extra_flags, const char **why)
{
    return host_open_regular_file_at(AT_FDCWD, path, extra_flags, why);
}

std::FILE *host_open_regular_file_at(int dir_fd, const char *path, int extra_flags, const char **why)
{
    const char *reason = nullptr;
    int fd = ::openat(dir_fd, path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | extra_flags);
    std::FILE *f = nullptr;
    if (fd < 0) {
        reason = std::strerror(errno);
    } else {
        struct stat st;
        int flags = -1;
        if (::fstat(fd, &st) != 0 || (flags = ::fcntl(fd, F_GETFL)) < 0) {
            reason = std::strerror(errno);
        } else if (S_ISDIR(st.st_mode)) {
            reason = std::strerror(EISDIR);
        } else if (!S_ISREG(st.st_mode)) {
            reason = "not a regular file";
        } else if (::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 || !(f = ::fdopen(fd, "rb"))) {
            reason = std::strerror(errno);
        }
        if (!f)
            ::close(fd);
    }
    if (why)
        *why = reason;
    return f;
}
