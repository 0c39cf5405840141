// Scroll-back store of the session windows.
#include "ui/scrollbk.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "config/cfg_file.h"
#include "core/velmorix.h"
#include "platform/memory.h"
#include "core/mainloop.h"
#include "ui/user_int.h"
#include "util/vm_assert.h"
#include "windows/dos_wind.h"


line_record *sb_head[N_SCROLLBACK_SESSIONS] = {};
line_record *sb_tail[N_SCROLLBACK_SESSIONS] = {};
uint16_t n_scrollback_lines[N_SCROLLBACK_SESSIONS] = {};
uint16_t scrollback[N_SCROLLBACK_SESSIONS] = {};
line_record *view_top[N_SCROLLBACK_SESSIONS] = {};
line_record *view_bottom[N_SCROLLBACK_SESSIONS] = {};

namespace {

// The window no longer shows the view exactly (its top line was dropped, or
// the view was reset under a frozen window): the next move redraws.
uint16_t view_stale[N_SCROLLBACK_SESSIONS] = {};
// Set when a line is stored while the session's view is on.
uint16_t lines_while_frozen[N_SCROLLBACK_SESSIONS] = {};
// The record a file dump writes next; trimming moves it past a dropped record.
line_record *dump_cursor[N_SCROLLBACK_SESSIONS] = {};

// Bytes of the block holding a record with room for `room` characters.
size_t record_block_size(size_t room) { return sizeof(line_record) + room + 1; }

// Rows of a session window, at least one.
int window_rows()
{
    return output_wnd_lines ? output_wnd_lines : 1;
}

// The newer neighbour when it exists and holds text.
line_record *newer_with_text(const line_record *rec)
{
    return rec->next && rec->next->data[0] ? rec->next : nullptr;
}

// Sets the view's bottom from its top: at most rows - 1 newer records with
// text. Returns the number of steps taken.
int fit_view_bottom(int s)
{
    int steps = 0;
    view_bottom[s] = view_top[s];
    while (steps < window_rows() - 1) {
        line_record *next = newer_with_text(view_bottom[s]);
        if (!next)
            break;
        view_bottom[s] = next;
        ++steps;
    }
    return steps;
}

// Moves the view's top by n records and fits its bottom; near the newest
// lines the view stays full, so a move down may move less. Returns the
// number of lines the top moved.
int move_view(int s, int n)
{
    int moved = 0;
    if (n < 0) {
        while (moved < -n && view_top[s]->prev) {
            view_top[s] = view_top[s]->prev;
            ++moved;
        }
    } else {
        while (moved < n) {
            line_record *next = newer_with_text(view_top[s]);
            if (!next)
                break;
            view_top[s] = next;
            ++moved;
        }
    }
    int filled = fit_view_bottom(s);
    if (n >= 0) {
        while (filled < window_rows() - 1 && view_top[s]->prev) {
            view_top[s] = view_top[s]->prev;
            ++filled;
            --moved;
        }
    }
    return moved;
}

// Puts the view on the newest lines that fill the window, the partial line
// last when it holds text.
void view_newest_lines(int s)
{
    line_record *r = sb_tail[s] ? sb_tail[s] : sb_head[s];
    if (!r->data[0] && r->prev)
        r = r->prev;
    view_top[s] = view_bottom[s] = r;
    move_view(s, 1 - window_rows());
}

// Redraws the whole window from the view's top.
void redraw_view(int s)
{
    uint16_t w = output_wnd[s];
    set_doswindow_attr(w, cfg.session_colors[s][COLOR_RX_INFO]);
    erase_doswindow(w);
    line_record *rec = view_top[s];
    for (int row = 0; row < window_rows() && rec && rec->data[0]; ++row, rec = rec->next) {
        set_doswindow_attr(w, rec->attr);
        doswindow_insert_at_bottom(w, rec->data);
    }
}

// Drops the oldest stored line once the capacity is reached or memory runs
// short. A view or a dump resting on the dropped record moves past it.
void trim_scrollback(int s)
{
    line_record *oldest = sb_head[s];
    if (!oldest->next)
        return;
    if (n_scrollback_lines[s] < max_scrollback_lines && mem_avail() >= SCROLLBACK_MEMORY_RESERVE)
        return;
    sb_head[s] = oldest->next;
    sb_head[s]->prev = nullptr;
    if (view_top[s] == oldest) {
        view_top[s] = sb_head[s];
        fit_view_bottom(s);
        view_stale[s] = 1;
    }
    if (dump_cursor[s] == oldest)
        dump_cursor[s] = sb_head[s];
    free_line_record(oldest);
    --n_scrollback_lines[s];
}

// Writes one record as a text line; false when the write failed.
bool write_record(std::FILE *file, const line_record *rec)
{
    size_t len = std::strlen(rec->data);
    if (len && std::fputs(rec->data, file) == EOF)
        return false;
    if (len == 0 || rec->data[len - 1] != '\n')
        return std::fputc('\n', file) != EOF;
    return true;
}

// Writes the history (whole) or the lines on the window to a file, with the
// window frozen meanwhile.
void dump_lines_to_file(int s, const char *name, int append, int whole)
{
    std::FILE *file = std::fopen(name, append ? "a" : "w");
    if (!file) {
        wprintf(s, COLOR_HIGHLIGHT, "  Unable to open \"%s\" for %s.\n", name,
                append ? "appending" : "writing");
        return;
    }
    start_scrollback(s);
    bool ok = true;
    dump_cursor[s] = whole ? sb_head[s] : view_top[s];
    while (dump_cursor[s]) {
        poll_between_blocks();
        line_record *rec = dump_cursor[s];
        if (!write_record(file, rec)) {
            ok = false;
            break;
        }
        dump_cursor[s] = rec->next;
    }
    dump_cursor[s] = nullptr;
    if (std::fclose(file) != 0)
        ok = false;
    if (!ok)
        wprintf(s, COLOR_HIGHLIGHT, "  Error writing to \"%s\".\n", name);
    end_scrollback(s);
}

} // namespace

// One block for the record and its text, held against the budget.
line_record *new_line_record(size_t room)
{
    size_t size = record_block_size(room);
    void *block = ::operator new(size, std::nothrow);
    if (!block)
        return nullptr;
    std::memset(block, 0, size);
    line_record *rec = static_cast<line_record *>(block);
    rec->data = reinterpret_cast<char *>(rec + 1);
    host_mem_hold(size);
    return rec;
}

// Gives a stored record back to the heap and the budget.
void free_line_record(line_record *rec)
{
    host_mem_release(record_block_size(std::strlen(rec->data)));
    ::operator delete(rec);
}

// The list holds the partial line only; no view.
void init_scrollback(int s, line_record *partial)
{
    sb_head[s] = partial;
    sb_tail[s] = partial;
    n_scrollback_lines[s] = 0;
    scrollback[s] = 0;
    view_top[s] = view_bottom[s] = nullptr;
    view_stale[s] = 0;
    lines_while_frozen[s] = 0;
    dump_cursor[s] = nullptr;
}

// Copies a completed line into a record of its own, just before the partial line.
void commit_scrollback_line(int s, const line_record *save)
{
    VM_ASSERT(save);
    VM_ASSERT(*save->data);
    trim_scrollback(s);
    size_t len = std::strlen(save->data);
    line_record *rec = new_line_record(len);
    if (!rec)
        out_of_memory_error();
    std::memcpy(rec->data, save->data, len + 1);
    rec->attr = save->attr;
    ++n_scrollback_lines[s];
    line_record *partial = curr_line[s];
    rec->next = partial;
    rec->prev = partial->prev;
    if (rec->prev)
        rec->prev->next = rec;
    if (sb_head[s] == partial)
        sb_head[s] = rec;
    if (!sb_tail[s])
        sb_tail[s] = partial;
    partial->prev = rec;
    if (scrollback[s]) {
        lines_while_frozen[s] = 1;
        show_scrollback_mark(s);
    }
}

// Freezes the window with the view on the newest lines.
int start_scrollback(int s)
{
    line_record *old_top = view_top[s];
    view_newest_lines(s);
    // Already frozen on older lines: the window no longer matches the view.
    if (scrollback[s] && view_top[s] != old_top)
        view_stale[s] = 1;
    scrollback[s] = 1;
    show_scrollback_mark(s);
    return n_scrollback_lines[s] > output_wnd_lines;
}

// Moves the view; one line scrolls the window, more redraw it.
int move_scrollback(int s, int count)
{
    VM_ASSERT(scrollback[s]);
    uint16_t w = output_wnd[s];
    line_record *bottom_before = view_bottom[s];
    int moved = move_view(s, count);
    // A view that is not yet full keeps its top while lines arrive below it:
    // the bottom moved alone, and only a redraw shows the new lines.
    bool bottom_moved_alone = moved <= 0 && view_bottom[s] != bottom_before;
    if (view_stale[s] || bottom_moved_alone) {
        redraw_view(s);
        view_stale[s] = 0;
    } else if (count > 0 && moved == 1) {
        set_doswindow_attr(w, view_bottom[s]->attr);
        doswindow_insert_at_bottom(w, view_bottom[s]->data);
    } else if (count < 0 && moved == 1) {
        set_doswindow_attr(w, view_top[s]->attr);
        doswindow_insert_at_top(w, view_top[s]->data, cfg.session_colors[s][COLOR_RX_INFO]);
    } else if (moved > 1) {
        redraw_view(s);
    }
    show_scrollback_mark(s);
    return newer_with_text(view_bottom[s]) == nullptr;
}

// Catches the window up with the store and leaves the view.
void end_scrollback(int s)
{
    if (scrollback[s]) {
        // A store longer than one far move needs more than one to reach the end.
        while (!move_scrollback(s, SCROLLBACK_FAR)) {
        }
        // Lines that arrived while the window was frozen: it is drawn again
        // from the store. The view counts records, so a line that was
        // partial and wrapped when the view began, or a view that began on
        // an empty store, would otherwise be left half shown or unshown.
        if (lines_while_frozen[s])
            redraw_view(s);
        lines_while_frozen[s] = 0;
        scrollback[s] = 0;
    }
    show_scrollback_mark(s);
}

void show_newest_lines(int s)
{
    view_newest_lines(s);
    redraw_view(s);
    scrollback[s] = 0;
    view_stale[s] = 0;
    lines_while_frozen[s] = 0;
    show_scrollback_mark(s);
}

// The main loop's cursor keys on a session's view.
void scrollback_key_move(int s, int amount)
{
    if (!scrollback[s] && amount < 0 && !start_scrollback(s)) {
        end_scrollback(s);
        return;
    }
    if (scrollback[s] && move_scrollback(s, amount))
        end_scrollback(s);
}

// Dumps the whole history.
void write_scrollback_to_file(int s, const char *name, int append)
{
    dump_lines_to_file(s, name, append, 1);
}

// Dumps the lines on the window and the partial line.
void write_current_screen_to_file(int s, const char *name, int append)
{
    dump_lines_to_file(s, name, append, 0);
}
