// Scroll-back store of the session windows.
//
// Owns, per session, the list of completed screen lines (oldest first; the
// partial line `curr_line` of the session display is always the last
// record), the capacity rule that drops the oldest lines, the scroll-back
// view that freezes a session window while the operator pages through its
// history, and the dumps of the history or of what the window shows to a
// file. The session display (user_int) commits lines here; the main loop's
// cursor keys move the view; the screen save freezes windows through
// start_scrollback and end_scrollback. Every record's memory is reported to
// the host's memory budget, so mem_avail follows the store.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int N_SCROLLBACK_SESSIONS = 4;

// The store trims early whenever less than this is free.
constexpr uint32_t SCROLLBACK_MEMORY_RESERVE = 0x18000;

// Moves of the view for the extreme keys (Home, End).
constexpr int SCROLLBACK_FAR = 32767;

// One screen line. `data` points just behind the record, in the same block.
struct line_record {
    line_record *next;  // next newer record, or none
    line_record *prev;  // next older record, or none
    uint8_t attr;       // colour of the last text added
    char *data;         // the text, NUL-terminated; a line ended by LF keeps it
};

extern line_record *sb_head[N_SCROLLBACK_SESSIONS];
extern line_record *sb_tail[N_SCROLLBACK_SESSIONS];
extern uint16_t n_scrollback_lines[N_SCROLLBACK_SESSIONS];
extern uint16_t scrollback[N_SCROLLBACK_SESSIONS];
extern line_record *view_top[N_SCROLLBACK_SESSIONS];
extern line_record *view_bottom[N_SCROLLBACK_SESSIONS];

// A zeroed record with room for `room` characters and the NUL, or null when
// no memory is left. Its size is held against the memory budget.
line_record *new_line_record(size_t room);
// Releases a stored record (allocated for exactly its text).
void free_line_record(line_record *rec);

// Makes a session's partial-line record the whole of its list.
void init_scrollback(int session, line_record *partial);
// Stores a copy of a completed line just before the partial line.
void commit_scrollback_line(int session, const line_record *line);
// Enters the view at the newest lines; 1 when there is more to see than the
// window shows.
int start_scrollback(int session);
// Moves the view by `count` lines (negative: older) and updates the window;
// 1 when the view has reached the newest line with text.
int move_scrollback(int session, int count);
// Brings the window up to date and leaves the view.
void end_scrollback(int session);
// Leaves any view and draws the window afresh with the newest lines that
// fit, the partial line last (the window was opened again at a new size).
void show_newest_lines(int session);
// What a cursor key asks for (Up -1, PgUp 1 - rows, Home -32767, Down +1,
// PgDn rows - 1, End +32767): an upward key enters the view, a move that
// reaches the newest line leaves it.
void scrollback_key_move(int session, int amount);
// Writes every stored line and the partial line to a file.
void write_scrollback_to_file(int session, const char *name, int append);
// Writes the lines the window shows, down to the partial line, to a file.
void write_current_screen_to_file(int session, const char *name, int append);
