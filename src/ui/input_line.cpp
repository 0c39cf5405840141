// Input line editor and screen save.
#include "ui/input_line.h"

#include <cstddef>
#include <cstring>
#include <new>

#include "config/cfg_file.h"
#include "core/keybd.h"
#include "core/mainloop.h"
#include "core/velmorix.h"
#include "platform/memory.h"
#include "platform/signals.h"
#include "platform/terminal.h"
#include "textlib/textlib.h"
#include "ui/scrollbk.h"
#include "ui/user_int.h"
#include "util/vm_assert.h"
#include "windows/dos_wind.h"

namespace {

// The cursor mark after the text, blinking: lower half block in overtype
// mode, full block in insert mode.
constexpr uint8_t MARK_OVERTYPE = 0xDC;
constexpr uint8_t MARK_INSERT = 0xDB;
constexpr uint8_t BLINK = 0x80;

// Characters the template keeps; its area has room for them and the NUL.
constexpr uint16_t TEMPLATE_CHARS = MAX_SCREEN_LINE;

// Before start-up has finished the poll pass returns at once without
// idling, so a wait with no key blocks this long on the terminal instead.
constexpr int IDLE_WAIT_MS = 20;

// State of one call of the editor.
struct line_editor {
    uint16_t window;
    char *buffer;
    uint16_t len;                          // limit on the number of characters
    char template_text[TEMPLATE_CHARS + 1];
    uint16_t template_pos;                 // next template character of the copy keys
    uint16_t out_pos;                      // where the next character goes in buffer
    uint16_t count;                        // characters in the new line
    bool insert_mode;
    bool mark_is_insert;                   // shape of the mark now on the screen
    bool input_complete;
    bool ended_by_enter;
};

// Zero-fills the template and copies at most TEMPLATE_CHARS of `text` into it.
void set_template(line_editor &ed, const char *text)
{
    std::memset(ed.template_text, 0, sizeof ed.template_text);
    std::memcpy(ed.template_text, text, strnlen(text, TEMPLATE_CHARS));
}

// The template character at the template position; 0 at or past its end.
// Typing in overtype mode moves the position past the end of a short
// template, so it is bounded here rather than trusted.
char template_char(const line_editor &ed)
{
    return ed.template_pos < TEMPLATE_CHARS ? ed.template_text[ed.template_pos] : '\0';
}

// Back over the mark, blank it, back again.
void erase_mark(const line_editor &ed)
{
    doswindow_puts(ed.window, "\b \b");
}

// Draws the blinking mark of the current mode after the text.
void draw_mark(line_editor &ed)
{
    uint8_t attr = get_doswindow_attr(ed.window);
    const char mark[2] = {char(ed.insert_mode ? MARK_INSERT : MARK_OVERTYPE), '\0'};
    set_doswindow_attr(ed.window, uint8_t(attr | BLINK));
    doswindow_puts(ed.window, mark);
    set_doswindow_attr(ed.window, attr);
    ed.mark_is_insert = ed.insert_mode;
}

// Adds one character at the end of the new line and echoes it.
void append_char(line_editor &ed, char c)
{
    ed.buffer[ed.out_pos++] = c;
    ++ed.count;
    doswindow_printf(ed.window, "%c", c);
}

// Copies the template character at the template position to the line.
void copy_template_char(line_editor &ed)
{
    char c = template_char(ed);
    ++ed.template_pos;
    append_char(ed, c);
}

// True when a copy key has something to copy and room for it.
bool can_copy(const line_editor &ed)
{
    return template_char(ed) != '\0' && ed.count < ed.len;
}

// F5: the line typed so far becomes the template and the line starts over.
void restart_with_line_as_template(line_editor &ed)
{
    ed.buffer[ed.out_pos] = '\0';
    set_template(ed, ed.buffer);
    for (uint16_t i = 0; i <= ed.count; ++i)
        doswindow_puts(ed.window, "\b \b");
    ed.template_pos = 0;
    ed.out_pos = 0;
    ed.count = 0;
    ed.insert_mode = false;
}

// Handles an extended key; returns whether the mark was erased.
bool extended_key(line_editor &ed, uint16_t key)
{
    switch (key) {
    case KEY_F1:
    case KEY_RIGHT: {
        bool copied = can_copy(ed);
        if (copied) {
            erase_mark(ed);
            copy_template_char(ed);
        }
        ed.insert_mode = false;
        return copied;
    }
    case KEY_F3:
        if (!can_copy(ed))
            return false;
        erase_mark(ed);
        while (can_copy(ed))
            copy_template_char(ed);
        return true;
    case KEY_F5:
        restart_with_line_as_template(ed);
        return true;
    case KEY_INS:
        erase_mark(ed);
        ed.insert_mode = !ed.insert_mode;
        return true;
    case KEY_DEL:
        if (can_copy(ed))
            ++ed.template_pos;
        ed.insert_mode = false;
        return false;
    default:
        // Extended keys without a binding leave the line alone.
        return false;
    }
}

// Ends the input; the caller's buffer holds the new line.
void complete_input(line_editor &ed, bool by_enter)
{
    ed.buffer[ed.out_pos] = '\0';
    erase_doswindow(ed.window);
    ed.input_complete = true;
    ed.ended_by_enter = by_enter;
}

// BS: takes the last character off the line and off the screen.
void rub_out(line_editor &ed)
{
    if (ed.count == 0)
        return;
    if (ed.template_pos > 0)
        --ed.template_pos;
    --ed.count;
    --ed.out_pos;
    uint16_t x = 1;
    uint16_t y = 1;
    get_doswindow_xy(ed.window, &x, &y);
    if (x > 1)
        doswindow_puts(ed.window, "\b \b");
}

// Handles an ordinary key, the mark already erased.
void ordinary_key(line_editor &ed, uint8_t c)
{
    switch (c) {
    case KEY_ESC:
        complete_input(ed, false);
        break;
    case KEY_ENTER:
        complete_input(ed, true);
        break;
    case KEY_BS:
        rub_out(ed);
        break;
    default:
        // Printable or control, every other code is part of the line; a
        // control code is echoed through the screen library's control handling.
        if (ed.count >= ed.len)
            break;
        append_char(ed, char(c));
        if (!ed.insert_mode)
            ++ed.template_pos;
        break;
    }
}

// One key; afterwards the mark stands after the text in the shape of the mode.
void handle_key(line_editor &ed, uint16_t key)
{
    if (key == KEY_LEFT)
        key = KEY_BS;
    bool mark_erased;
    if (key & 0xFF00) {
        mark_erased = extended_key(ed, key);
    } else {
        erase_mark(ed);
        mark_erased = true;
        ordinary_key(ed, uint8_t(key));
    }
    if (ed.input_complete)
        return;
    // A key that ends insert mode without touching the mark (Del, a copy key
    // with nothing to copy) would leave the insert mark on an overtype line.
    if (!mark_erased && ed.mark_is_insert != ed.insert_mode) {
        erase_mark(ed);
        mark_erased = true;
    }
    if (mark_erased)
        draw_mark(ed);
}

// Characters that fit on the row after the prompt, or 0 when none do.
uint16_t room_after_prompt(uint16_t window)
{
    uint16_t x = 1;
    uint16_t y = 1;
    get_doswindow_xy(window, &x, &y);
    int room = int(max_line_len) - int(x) - 1;
    return room > 0 ? uint16_t(room) : 0;
}

// Between two poll passes: a stop request ends the program and the screen
// follows the edits.
void between_passes(bool took_key)
{
    host_check_stop();
    if (!took_key && program_start_time == 0)
        terminal_wait_for_input(IDLE_WAIT_MS);
    else
        terminal_refresh(false);
}

// The screen save: one level.
uint16_t save_len = 0;
uint8_t *saved_screen = nullptr;
uint16_t saved_status_wnd[N_SESSION_WINDOWS];
uint16_t save_started_view[N_SCROLLBACK_SESSIONS];

// Bytes of the block that holds save_len cells.
size_t saved_bytes() { return size_t(save_len) * 2; }

} // namespace

// Runs the editor until Enter or Esc, polling the radio side meanwhile.
int get_user_input(uint16_t window, const char *prompt, char *buffer, uint16_t len)
{
    line_editor ed{};
    ed.window = window;
    ed.buffer = buffer;
    set_template(ed, buffer);
    erase_doswindow(window);
    doswindow_puts(window, prompt);
    if (len == 0)
        len = room_after_prompt(window);
    VM_ASSERT(len);
    ed.len = len;
    draw_mark(ed);
    while (!ed.input_complete) {
        process_rx_tx_io();
        bool took_key = false;
        uint16_t key = 0;
        while (!ed.input_complete && (key = accept_key()) != 0) {
            took_key = true;
            handle_key(ed, key);
        }
        between_passes(took_key);
    }
    erase_doswindow(window);
    if (!ed.ended_by_enter)
        std::strcpy(buffer, ed.template_text);
    return ed.ended_by_enter ? 1 : 0;
}

// Freezes the live session windows, then puts the shown page and the status
// lines aside.
void save_screen()
{
    int n = cfg_n_sessions();
    for (int s = 0; s < N_SCROLLBACK_SESSIONS; ++s) {
        save_started_view[s] = (s < n && !scrollback[s]) ? 1 : 0;
        if (save_started_view[s])
            start_scrollback(s);
    }
    VM_ASSERT(!save_len);
    save_len = uint16_t(_get_page_bottomy(0) * max_line_len);
    saved_screen = static_cast<uint8_t *>(::operator new(saved_bytes(), std::nothrow));
    if (!saved_screen)
        out_of_memory_error();
    host_mem_hold(saved_bytes());
    for (int s = 0; s < N_SESSION_WINDOWS; ++s) {
        saved_status_wnd[s] = status_wnd[s];
        status_wnd[s] = 0;
    }
    readscr(saved_screen, get_display_page(), 1, 1, save_len, SCR_CELLS);
}

// Puts the page and the status lines back, then ends the views this save began.
void restore_screen()
{
    VM_ASSERT(save_len);
    putscr(saved_screen, get_display_page(), 1, 1, save_len, SCR_CELLS);
    for (int s = 0; s < N_SESSION_WINDOWS; ++s)
        status_wnd[s] = saved_status_wnd[s];
    host_mem_release(saved_bytes());
    ::operator delete(saved_screen);
    saved_screen = nullptr;
    save_len = 0;
    // Every view the save began ends, even when the number of sessions was
    // lowered meanwhile (the configuration editor runs inside a save), so no
    // session is left frozen.
    for (int s = 0; s < N_SCROLLBACK_SESSIONS; ++s)
        if (save_started_view[s])
            end_scrollback(s);
}
