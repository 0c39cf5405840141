// Host file operations that the standard library cannot express.
#pragma once
#include <cstdio>

// Creates a text file for writing only when no file of that name exists
// (one atomic step, so two writers can never get the same file); nullptr
// when it exists or cannot be created.
std::FILE *host_create_new_text_file(const char *path);

// Opens a regular file for reading without ever waiting in the open: a
// FIFO with no writer, a device or a directory is refused instead of
// stopping the program. `extra_flags` are added to the open (O_NOFOLLOW,
// say). On failure nullptr, with the reason in *why when given (the
// system's text, or "not a regular file").
std::FILE *host_open_regular_file(const char *path, int extra_flags = 0, const char **why = nullptr);
// The same, with a relative `path` taken from the directory open as `dir_fd`
// (AT_FDCWD: the working directory).
std::FILE *host_open_regular_file_at(int dir_fd, const char *path, int extra_flags = 0,
                                     const char **why = nullptr);
