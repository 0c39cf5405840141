// End-to-end fixtures on top of the shared harness (tmux terminals of the
// test's own, bounded waits): station directories and channels of the
// test's own, programs of the build with their output in files, screens
// with their colours, direwolf's and the network's odds and ends.
#pragma once
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

#include "harness/shell.h"
#include "harness/tmux_session.h"
#include "harness/wait.h"
#include "support/test_support.h"

// One cell of a captured row: its text (one UTF-8 character) and the SGR
// state tmux reported for it.
struct captured_cell {
    std::string text;
    int fg = 39, bg = 49;  // SGR colour numbers; 39 and 49 are the defaults
    bool bold = false, blink = false, reverse = false, underline = false;
};

// Splits `capture(true)` output into rows of cells. tmux writes only the
// changes from one cell to the next, across line ends too, so the state
// carries over from row to row.
std::vector<std::vector<captured_cell>> parse_sgr_screen(const std::string &capture);

// A station directory of the test's own on a channel of the test's own:
// VELMORIX.INI names the channel, velmorix-cfg prepares the configuration.
struct test_station {
    std::string dir;
    std::string channel;
    // Creates `dir` (which must exist) with the INI and the fields set.
    test_station(const std::string &dir, const std::string &channel,
                 const std::vector<std::string> &cfg_fields);
    // The shell command that starts Velmorix there (with /A).
    std::string command() const;
    // The same under a shell that waits for it and passes its status on, so
    // that SIGSTOP holds (tmux continues a pane program that stops):
    // tmux_session::child_pid is then Velmorix. `setup` runs in that shell
    // first (e.g. "ulimit -f 8; trap '' XFSZ").
    std::string stoppable_command(const std::string &setup = "") const;
};

// A channel name no other test uses: vmtest-<pid>-<n>.
std::string unique_channel();

// Runs velmorix-channel with the arguments; its exit status.
int channel_tool(const std::vector<std::string> &args, int timeout_ms = AIR_WAIT_MS);

// Waits (bounded) until session 0's window of the default layout (four
// sessions, session 0 in rows 1-11) contains `text`: mostly what came over
// the air.
bool wait_in_session0(tmux_session &t, const std::string &text, int timeout_ms = AIR_WAIT_MS);

// `text` with lines of words added until it holds at least `size` bytes:
// each line 20 to 109 characters wide, ending in "\n", the widths and words
// drawn from `seed`.
std::string word_lines(std::string text, size_t size, unsigned seed,
                       const std::vector<std::string> &words = {"packet", "radio", "link", "frame", "window",
                                                                "station", "beacon", "relay"});

// The frames that direwolf's `atest -h` decoded, from the hex dump it
// prints of each ("  000:  9c 60 ...  text"): upper-case hex, without FCS.
std::vector<std::string> atest_frames(const std::string &out);

// A program of the build started by fork/exec with its standard output and
// error in files of a scratch directory (TAG.out, TAG.err); SIGTERM and a
// bounded wait when it goes.
struct logged_process {
    pid_t pid = -1;
    int status = -1;  // the exit status (or 128 + signal) once it ended
    std::string out_path, err_path;

    logged_process(const scratch_dir &dir, const std::string &tag, const std::string &bin,
                   const std::vector<std::string> &args);
    logged_process(const logged_process &) = delete;
    logged_process &operator=(const logged_process &) = delete;
    ~logged_process() { stop(); }
    // SIGTERM and wait; the exit status.
    int stop();
    // True while it runs; once it ended, `status` holds its exit status.
    bool running();
    // Waits at most `ms` for the end; its status, or -1 (and SIGTERM) on time-out.
    int wait_exit(int ms = AIR_WAIT_MS);
    // Waits (bounded) until its standard output holds `text`; true when it did.
    bool wait_out(const std::string &text, int timeout_ms = AIR_WAIT_MS);
    // Waits (bounded) until its standard output holds `n` lines.
    bool wait_out_lines(size_t n, int timeout_ms = AIR_WAIT_MS);
    std::string out() const { return file_contents(out_path); }
    std::string err() const { return file_contents(err_path); }
};

// Waits (bounded) until velmorix-channel lists at least `n` stations on the
// channel; a test failure when they do not come.
void wait_for_stations(const std::string &channel, size_t n);

// True while a station (not a noise source) on the simulated channel is keyed.
bool channel_keyed(const std::string &channel);

// A port (TCP or UDP) that is free when tried, from 20000 to 31999:
// direwolf refuses ports above 49151, where the system's own picks for port
// 0 may lie.
int free_tcp_port();
// A TCP connection to the port on the loopback address; -1 when it is refused.
int connect_loopback(int port);
int free_udp_port();

// Bytes as upper-case hex digits, two a byte.
std::string hex(const std::vector<uint8_t> &bytes);
