// Session logging.
#include "ui/scrn_cap.h"

#include <cstring>
#include <new>

#include "config/cfg_file.h"
#include "core/velmorix.h"
#include "platform/clock.h"
#include "platform/memory.h"
#include "ui/user_int.h"
#include "windows/dos_wind.h"

char current_log_file[N_LOG_SESSIONS][LOG_FILE_NAME_SIZE] = {};
uint32_t current_log_size[N_LOG_SESSIONS] = {};
uint8_t *log_buffer[N_LOG_SESSIONS] = {};
uint8_t *log_write_pos[N_LOG_SESSIONS] = {};
uint16_t log_free[N_LOG_SESSIONS] = {};
std::FILE *log_file[N_LOG_SESSIONS] = {};

namespace {

// Size of each session's buffer as allocated at start-up (0: none).
uint16_t log_buffer_bytes[N_LOG_SESSIONS] = {};

// Run time (ms) at which the buffer took its first byte since it was last
// written out; meaningful while it holds anything.
uint32_t log_held_since[N_LOG_SESSIONS] = {};

// Where the status line shows that the session logs ("LOG").
constexpr uint16_t LOG_MARK_COLUMN = 13;

// A write failed: the log ends where the file still holds everything
// written before, and the operator is told in the session window.
void log_write_failed(int s)
{
    char name[LOG_FILE_NAME_SIZE];
    std::memcpy(name, current_log_file[s], sizeof name);
    std::fclose(log_file[s]);
    log_file[s] = nullptr;
    log_write_pos[s] = nullptr;
    current_log_file[s][0] = '\0';
    show_log_mark(s);
    wprintf(s, COLOR_HIGHLIGHT, "  Error writing to \"%s\".\n", name);
}

// Writes bytes to the log file in one write; false when they did not all go.
bool write_to_log(int s, const void *bytes, size_t n)
{
    return std::fwrite(bytes, 1, n, log_file[s]) == n;
}

// Writes what the buffer holds and empties it.
void flush_log_buffer(int s)
{
    uint16_t held = uint16_t(log_buffer_bytes[s] - log_free[s]);
    if (held == 0)
        return;
    bool ok = write_to_log(s, log_buffer[s], held);
    log_write_pos[s] = log_buffer[s];
    log_free[s] = log_buffer_bytes[s];
    if (!ok)
        log_write_failed(s);
}

} // namespace

// One buffer per served session, held against the budget.
void init_logging()
{
    uint16_t size = cfg.log_buffer_size;
    for (int s = 0; s < cfg_n_sessions(); ++s) {
        if (!log_buffer[s] && size) {
            log_buffer[s] = new (std::nothrow) uint8_t[size];
            if (!log_buffer[s])
                out_of_memory_error();
            host_mem_hold(size);
            log_buffer_bytes[s] = size;
        }
        log_write_pos[s] = log_buffer[s];
        log_free[s] = log_buffer_bytes[s];
    }
}

void end_logging()
{
    for (int s = 0; s < N_LOG_SESSIONS; ++s) {
        if (log_file[s])
            std::fclose(log_file[s]);
        log_file[s] = nullptr;
        if (log_buffer[s])
            host_mem_release(log_buffer_bytes[s]);
        delete[] log_buffer[s];
        log_buffer[s] = log_write_pos[s] = nullptr;
        log_buffer_bytes[s] = log_free[s] = 0;
        log_held_since[s] = 0;
        current_log_file[s][0] = '\0';
        current_log_size[s] = 0;
    }
}

// Opens the named log in text mode; a failure is a notice.
void open_log_file(int session, const char *name, int append)
{
    if (logging_enabled(session))
        close_log_file(session);
    std::snprintf(current_log_file[session], LOG_FILE_NAME_SIZE, "%s", name);
    log_file[session] = std::fopen(name, append ? "a" : "w");
    if (!log_file[session]) {
        char message[LOG_FILE_NAME_SIZE + 40];
        std::snprintf(message, sizeof message, "Unable to open \"%s\" for writing.", name);
        notify_user(message);
        return;
    }
    // The log buffer is the only buffering: each flush is one write, and a
    // failed write shows at once.
    std::setvbuf(log_file[session], nullptr, _IONBF, 0);
    log_write_pos[session] = log_buffer[session];
    log_free[session] = log_buffer_bytes[session];
    current_log_size[session] = 0;
}

// Writes what is held, closes the file and forgets its name.
void close_log_file(int session)
{
    if (logging_enabled(session)) {
        flush_log_buffer(session);
        if (log_file[session] && std::fclose(log_file[session]) != 0) {
            log_file[session] = nullptr;
            wprintf(session, COLOR_HIGHLIGHT, "  Error writing to \"%s\".\n", current_log_file[session]);
        }
    }
    log_file[session] = nullptr;
    log_write_pos[session] = nullptr;
    current_log_file[session][0] = '\0';
}

// A session logs while its file is open.
int logging_enabled(int session) { return log_file[session] != nullptr; }

void show_log_mark(int session)
{
    set_doswindow_xy(status_wnd[session], LOG_MARK_COLUMN, 1);
    doswindow_puts(status_wnd[session], logging_enabled(session) ? "LOG" : "   ");
}

// Buffers the text, flushing first when it does not fit.
void log_text(int session, const char *text, size_t length)
{
    if (!log_file[session] || length == 0)
        return;
    if (log_free[session] < length)
        flush_log_buffer(session);
    if (!log_file[session])
        return;
    current_log_size[session] += uint32_t(length);
    // A text larger than the whole buffer goes to the file directly, after
    // what was buffered before it.
    if (length > log_buffer_bytes[session]) {
        if (!write_to_log(session, text, length))
            log_write_failed(session);
        return;
    }
    if (log_free[session] == log_buffer_bytes[session])
        log_held_since[session] = host_run_time_ms();
    std::memcpy(log_write_pos[session], text, length);
    log_write_pos[session] += length;
    log_free[session] = uint16_t(log_free[session] - length);
}

// Text waits in a buffer at most LOG_FLUSH_MS: a program that is killed
// loses less than a second of its log, and a write that fails (a full
// disk) is reported while the text is still on the screen. What the file
// holds is the same as with writes only when the buffer fills.
void flush_due_logs()
{
    uint32_t now = host_run_time_ms();
    for (int s = 0; s < N_LOG_SESSIONS; ++s)
        if (log_file[s] && log_free[s] < log_buffer_bytes[s] && now - log_held_since[s] >= LOG_FLUSH_MS)
            flush_log_buffer(s);
}
