// One Velmorix at a time in a station directory.
//
// Two programs in one directory would share the call, the configuration,
// the connection log and the mailbox files. Start-up takes an exclusive
// flock on VELMORIX.LCK there and keeps it until the process ends; the file
// holds the process number, so that a second start can name the holder.
// The kernel drops the lock of a process that dies in any way, so a station
// that crashed or was killed never keeps the next one out; the file itself
// stays (removing it would let two processes lock different files).
#pragma once
#include <string>

// Name of the lock file in the station directory.
constexpr const char *STATION_LOCK_FILE = "VELMORIX.LCK";

// Takes the lock of station directory `dir` for this process. 1: go on,
// with `fd` holding the lock until it is closed or the process ends (-1
// when no lock file exists and none can be made: then nothing of a
// station can be written there either). 0: another process holds it, and
// `refusal` names the directory, that process and how to start a second
// station.
int host_lock_station(const std::string &dir, int &fd, std::string &refusal);
