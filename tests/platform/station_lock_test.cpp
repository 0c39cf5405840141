// The station directory's lock: one holder at a time, the holder named to
// whoever comes second, and no lock outliving its process.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "harness/shell.h"
#include "platform/station_lock.h"
#include "support/test_support.h"

namespace {

// Reads the name the kernel keeps for this process, which Linux cuts to 15 characters, so the
// expected refusal text holds whatever the test binary is called.
std::string own_name()
{
    std::ifstream comm("/proc/self/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

std::string lock_file(const scratch_dir &dir) { return dir.file(STATION_LOCK_FILE); }

// A child process that holds the lock of `dir` until it is killed.
pid_t holder_in_child(const scratch_dir &dir)
{
    // The pipe makes the parent wait until the child has tried for the lock; without it the parent
    // could get there first and take the lock itself.
    int ready[2];
    if (pipe(ready) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        int fd = -1;
        std::string refusal;
        // The result travels as one character: 1 becomes '1', which is what the parent compares
        // with.
        char ok = char('0' + host_lock_station(dir.path, fd, refusal));
        if (write(ready[1], &ok, 1) != 1)
            _exit(1);
        // The lock lasts only as long as this process, and pause() returns after a handled signal,
        // hence the loop.
        for (;;)
            pause();
    }
    char ok = 0;
    bool locked = read(ready[0], &ok, 1) == 1 && ok == '1';
    close(ready[0]);
    close(ready[1]);
    return locked ? pid : -1;
}

} // namespace

TEST(StationLock, SecondHolderIsRefusedWithTheFirstNamed)
{
    scratch_dir dir;
    int first = -1, second = -1;
    std::string refusal;
    ASSERT_EQ(host_lock_station(dir.path, first, refusal), 1);
    ASSERT_GE(first, 0);
    EXPECT_EQ(refusal, "");
    EXPECT_EQ(file_contents(lock_file(dir)), std::to_string(getpid()) + "\n");

    // This attempt comes from the process that already holds the lock, so a per-process fcntl
    // record lock would not do: it would be granted again.
    EXPECT_EQ(host_lock_station(dir.path, second, refusal), 0);
    EXPECT_EQ(second, -1);
    EXPECT_EQ(refusal, "The station directory " + dir.path + " is in use by process " + std::to_string(getpid()) +
                           " (" + own_name() + ").\n"
                           "To start a second station, give it a directory of its own:\n"
                           "    VELMORIX_HOME=DIR ./run    (or VELMORIX_HOME=DIR velmorix)");
    EXPECT_EQ(file_contents(lock_file(dir)), std::to_string(getpid()) + "\n") << "the holder's number stays";

    close(first);
    refusal.clear();
    EXPECT_EQ(host_lock_station(dir.path, second, refusal), 1) << refusal;
    close(second);
}

TEST(StationLock, KilledHolderLeavesNoLockAndItsNumberIsReplaced)
{
    scratch_dir dir;
    // A leftover number does not count as a lock. It is longer than any Linux process number, so a
    // missing truncation would show: "4321\n" written over it would leave "4321\n67890\n".
    write_file_text(lock_file(dir), "1234567890\n");
    pid_t holder = holder_in_child(dir);
    ASSERT_GT(holder, 0);
    int fd = -1;
    std::string refusal;
    EXPECT_EQ(host_lock_station(dir.path, fd, refusal), 0);
    // The " (" ends the number, so 123 cannot match a refusal that names 1234.
    EXPECT_NE(refusal.find("in use by process " + std::to_string(holder) + " ("), std::string::npos) << refusal;

    kill(holder, SIGKILL);
    // kill() only sends the signal; once waitpid() returns, the child's descriptors are closed and
    // its lock is gone.
    waitpid(holder, nullptr, 0);
    refusal.clear();
    EXPECT_EQ(host_lock_station(dir.path, fd, refusal), 1) << refusal;
    EXPECT_EQ(file_contents(lock_file(dir)), std::to_string(getpid()) + "\n");
    close(fd);
}

TEST(StationLock, DirectoryWhereNothingCanBeWrittenIsNoObstacle)
{
    // No lock file can be made: start-up goes on (and reports what it
    // cannot write as before).
    {
        scratch_dir dir;
        const write_failure &read_only = WRITE_FAILURES[0];
        read_only.prepare(dir.path);
        // Starts at 0 so that the -1 below must have been set by the call. A result of 1 with fd
        // -1 means start-up may go on without a lock.
        int fd = 0;
        std::string refusal;
        EXPECT_EQ(host_lock_station(dir.path, fd, refusal), 1);
        EXPECT_EQ(fd, -1);
        read_only.undo(dir.path);
        EXPECT_FALSE(file_exists(lock_file(dir)));
    }
    // A lock file that is there but read-only still locks.
    {
        scratch_dir dir;
        write_file_text(lock_file(dir), "");
        const write_failure &read_only = WRITE_FAILURES[0];
        ASSERT_EQ(chmod(lock_file(dir).c_str(), 0444), 0);
        read_only.prepare(dir.path);
        int first = -1, second = -1;
        std::string refusal;
        EXPECT_EQ(host_lock_station(dir.path, first, refusal), 1);
        EXPECT_GE(first, 0);
        EXPECT_EQ(host_lock_station(dir.path, second, refusal), 0);
        // The first holder could not write its number into the read-only file, so the refusal
        // names no process.
        EXPECT_NE(refusal.find("is in use by another Velmorix."), std::string::npos) << refusal;
        read_only.undo(dir.path);
        close(first);
    }
    int fd = 0;
    std::string refusal;
    EXPECT_EQ(host_lock_station("/nonexistent/station", fd, refusal), 1);
    EXPECT_EQ(fd, -1);
}
