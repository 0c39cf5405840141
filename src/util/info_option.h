// The arguments every Velmorix program answers alike, whatever its own
// command line looks like: /?, -h and --help ask for the usage, --version
// for the version. A program answers either on standard output and ends
// with status 0.
#pragma once

enum class info_request { NONE, USAGE, VERSION };

// What `arg` asks for.
info_request info_option(const char *arg);
