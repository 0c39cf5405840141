// Session logging: everything that passes through a session window, in a
// file of the operator's choosing.
//
// Owns, per session, the log file, its name and byte count, and a memory
// buffer of `log_buffer_size` bytes (allocated once at start-up) that
// collects the text, so that the disk is only touched when the buffer
// cannot take the next text, the log closes, or text has waited half a
// second. The session display
// (user_int) feeds every text it is given; the operator's log command opens
// and closes logs and reports the count; the status screen shows them.
// A write that fails (a full disk) closes the log and says so in the
// session window: the file keeps everything written before.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

constexpr int N_LOG_SESSIONS = 4;
constexpr size_t LOG_FILE_NAME_SIZE = 128;

extern char current_log_file[N_LOG_SESSIONS][LOG_FILE_NAME_SIZE];
extern uint32_t current_log_size[N_LOG_SESSIONS];
extern uint8_t *log_buffer[N_LOG_SESSIONS];
extern uint8_t *log_write_pos[N_LOG_SESSIONS];
extern uint16_t log_free[N_LOG_SESSIONS];
extern std::FILE *log_file[N_LOG_SESSIONS];

// Allocates the buffers of the served sessions (after the configuration is read).
void init_logging();
// Closes every log without writing what its buffer holds, and gives the
// buffers back (init_logging sizes them anew).
void end_logging();
// Starts logging to the named file, appending or replacing its contents.
void open_log_file(int session, const char *name, int append);
// Writes what is buffered and ends logging.
void close_log_file(int session);
// 1 while the session logs.
int logging_enabled(int session);
// The status line's log mark: "LOG" while the session logs, else blanks.
void show_log_mark(int session);
// Longest time text waits in a log buffer before it is written (ms).
constexpr uint32_t LOG_FLUSH_MS = 500;
// Writes out every log buffer whose oldest text has waited LOG_FLUSH_MS
// (the poll pass calls it).
void flush_due_logs();
// Takes `length` bytes (any values) into the session's log.
void log_text(int session, const char *text, size_t length);
