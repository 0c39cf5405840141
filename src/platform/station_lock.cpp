// The station directory's lock: flock on VELMORIX.LCK, the holder's
// process number in it.
#include "platform/station_lock.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sys/file.h>
#include <unistd.h>

namespace {

// The process number the lock file holds; 0 when it holds none yet.
long holder_pid(int fd)
{
    char text[32] = {};
    if (::pread(fd, text, sizeof text - 1, 0) <= 0)
        return 0;
    char *end = nullptr;
    long pid = std::strtol(text, &end, 10);
    return pid > 0 && *end == '\n' ? pid : 0;
}

// The program name of a process, "" when the system does not say.
std::string process_name(long pid)
{
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// The directory as the operator finds it again: its full path when known.
std::string full_path(const std::string &dir)
{
    char *real = ::realpath(dir.c_str(), nullptr);
    if (!real)
        return dir;
    std::string path = real;
    std::free(real);
    return path;
}

// What a second start says: whose directory it is and how to get another.
std::string refusal_text(const std::string &dir, long pid)
{
    std::string holder = "another Velmorix";
    if (pid > 0) {
        holder = "process " + std::to_string(pid);
        std::string name = process_name(pid);
        if (!name.empty())
            holder += " (" + name + ")";
    }
    return "The station directory " + full_path(dir) + " is in use by " + holder +
           ".\nTo start a second station, give it a directory of its own:\n"
           "    VELMORIX_HOME=DIR ./run    (or VELMORIX_HOME=DIR velmorix)";
}

} // namespace

int host_lock_station(const std::string &dir, int &fd, std::string &refusal)
{
    std::string path = dir + "/" + STATION_LOCK_FILE;
    bool writable = true;
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0) {
        // A lock file left read-only still locks; without one there is
        // nothing to lock, and nothing a station writes can be made here.
        writable = false;
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0)
            return 1;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        bool held = errno == EWOULDBLOCK;
        if (held)
            refusal = refusal_text(dir, holder_pid(fd));
        ::close(fd);
        fd = -1;
        return held ? 0 : 1;
    }
    // Written over the old number, then cut to length, so that a reader
    // never finds the file empty while it is held. A number that cannot be
    // written only leaves a second start without it.
    std::string pid = std::to_string(::getpid()) + "\n";
    if (writable && ::pwrite(fd, pid.data(), pid.size(), 0) == ssize_t(pid.size())) {
        int cut = ::ftruncate(fd, off_t(pid.size()));
        static_cast<void>(cut);
    }
    return 1;
}
