// A terminal of a test's or a benchmark's own: a tmux server on a private
// socket running one program in one pane, keys sent to it and its screen
// captured as text. The server and its socket go with the record, and
// nothing else: no other tmux server is touched.
#pragma once
#include <string>
#include <vector>

#include "harness/wait.h"

struct tmux_session {
    std::string socket;  // private socket name: only this record's server
    int width, height;

    tmux_session(int cols = 80, int rows = 25);
    ~tmux_session();  // kills this server only
    tmux_session(const tmux_session &) = delete;
    tmux_session &operator=(const tmux_session &) = delete;

    // Starts `command` (a shell command line) in the session's one pane,
    // with the environment entries given ("NAME=value").
    void start(const std::string &command, const std::vector<std::string> &env = {});
    // send-keys with tmux key names (e.g. "Escape", "Enter", "M-o").
    void keys(const std::vector<std::string> &names);
    // Types `text` as it is (no key names), `repeat` times over.
    void type(const std::string &text, int repeat = 1);
    // The visible screen as text, or with escape sequences for attributes.
    std::string capture(bool with_attributes = false);
    // Waits (bounded) until the plain screen contains `text`; true when it
    // did, with that screen in `*seen` when given (a notice may be gone by
    // the next capture).
    bool wait_for(const std::string &text, int timeout_ms = ANSWER_WAIT_MS, std::string *seen = nullptr);
    // Waits (bounded) until screen rows top..bottom (1-based) contain `text`.
    bool wait_in_rows(int top, int bottom, const std::string &text, int timeout_ms = ANSWER_WAIT_MS);
    // Waits (bounded) until screen row `row` (1-based) contains `text`.
    bool wait_in_row(int row, const std::string &text, int timeout_ms = ANSWER_WAIT_MS);
    // Waits (bounded) until screen row `row` no longer contains `text`.
    bool wait_gone_from_row(int row, const std::string &text, int timeout_ms = ANSWER_WAIT_MS);
    // Answers a prompt on the input line (the bottom row): waits for
    // `prompt` there, types `text` and Enter; false when it did not come.
    bool answer(const std::string &prompt, const std::string &text);
    // True while the pane's program runs; its exit status once it ended.
    bool pane_dead();
    int pane_status();
    // Waits (bounded) for the program to end; its status, or -1 on timeout.
    int wait_exit(int timeout_ms = ANSWER_WAIT_MS);
    // The pid of the pane's program.
    int pane_pid();
    // The pid of the pane program's first child (0 when it has none).
    int child_pid();
    // From now on every bell of the pane adds a line to `file`.
    void record_bells(const std::string &file);

    std::string tmux(const std::vector<std::string> &args);
};

// The row of a captured screen (1-based), trailing blanks removed.
std::string screen_row(const std::string &screen, int row, bool keep_trailing = false);

// The plain text of screen rows top..bottom (1-based), joined with line feeds.
std::string screen_rows(const std::string &screen, int top, int bottom);
