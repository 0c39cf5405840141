// Small fixtures shared by the tests: scratch directories, file bytes and
// running a program with its output captured.
#pragma once
#include <string>
#include <vector>

// A fresh directory under the system's temporary directory, removed at scope end.
struct scratch_dir {
    std::string path;
    scratch_dir();
    ~scratch_dir();
    std::string file(const std::string &name) const { return path + "/" + name; }
};

std::vector<unsigned char> read_file_bytes(const std::string &path);
void write_file_bytes(const std::string &path, const std::vector<unsigned char> &bytes);
void write_file_text(const std::string &path, const std::string &text);
bool file_exists(const std::string &path);

// The seed of a seeded random test: VELMORIX_FUZZ_SEED when set, else the
// test's own. Printed, so that a failure can be run again with the same
// input.
unsigned fuzz_seed(unsigned own);

struct run_result {
    int status;          // exit status, or 128 + signal
    std::string out;     // standard output
    std::string err;     // standard error
};

// Runs argv[0] with the arguments in directory `cwd`, standard input from
// /dev/null, extra environment entries "NAME=value" added (or "NAME=" to
// unset). A program still running after `timeout_ms` gets SIGTERM (and
// SIGKILL two seconds later).
run_result run_program(const std::vector<std::string> &argv, const std::string &cwd,
                       const std::vector<std::string> &env = {}, int timeout_ms = 10000);

// Ways a write into a directory fails, for tests of what a failed write
// leaves and says: `prepare` makes writes into `dir` fail (also for a root
// test process), `undo` puts things back; `reason` is the system's message.
struct write_failure {
    const char *name;
    void (*prepare)(const std::string &dir);
    void (*undo)(const std::string &dir);
    const char *reason;
};
extern const write_failure WRITE_FAILURES[2];

// While it lives, writes past `bytes` fail (EFBIG, SIGXFSZ ignored); only the
// soft limit is lowered and the old limit comes back at scope end, so that
// the rest of the process writes on.
struct file_size_limit {
    explicit file_size_limit(unsigned long bytes);
    ~file_size_limit();
    file_size_limit(const file_size_limit &) = delete;
    file_size_limit &operator=(const file_size_limit &) = delete;
    unsigned long old_soft, old_hard;
};

