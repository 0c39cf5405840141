// Host file operations.
#include "platform/files.h"

#include <fcntl.h>
#include <unistd.h>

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
