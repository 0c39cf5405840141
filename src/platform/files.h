// Host file operations that the standard library cannot express.
#pragma once
#include <cstdio>

// Creates a text file for writing only when no file of that name exists
// (one atomic step, so two writers can never get the same file); nullptr
// when it exists or cannot be created.
std::FILE *host_create_new_text_file(const char *path);
