// The text screens of the editor: beacon path and message (item B), the
// connection welcome lines (C), remote station access (E) and the
// function-key macros (F). Each shows the values, takes a digit, edits the
// chosen text with the text entry and checks it where there is a rule.
#include <cstdio>
#include <cstring>

#include "ax25/ax25util.h"
#include "config/cfg_edit.h"
#include "config/cfg_entry.h"
#include "config/cfg_fields.h"
#include "core/keybd.h"
#include "ui/user_int.h"
#include "windows/dos_wind.h"

namespace {

constexpr uint8_t TEXT_SCREEN_ATTR = 0x70;

// Length of a text field up to its NUL or its end.
int field_len(const char *field, size_t size) { return int(strnlen(field, size)); }

// After Enter in the text entry: a non-empty text ends with one line feed.
void end_with_line_feed(char *field, size_t size)
{
    size_t n = strnlen(field, size);
    if (n > 0 && n + 1 < size && !std::memchr(field, '\n', n)) {
        field[n] = '\n';
        field[n + 1] = '\0';
    }
}

// Waits for a digit 1 .. n or Esc.
uint16_t wait_selection(int n)
{
    uint16_t keys[10] = {};
    int i = 0;
    for (; i < n; ++i)
        keys[i] = uint16_t('1' + i);
    keys[i] = KEY_ESC;
    return config_wait_key(keys);
}

// Beacon selection 1: the path, refused when it does not parse; every new
// attempt after a refusal starts from the stored path.
int edit_beacon_path(config_record &w)
{
    int changed = 0;
    for (;;) {
        char text[CFG_TEXT_LEN + 1] = {};
        std::memcpy(text, w.beacon_path, strnlen(w.beacon_path, CFG_TEXT_LEN));
        if (!edit_text_line("Enter New Path", text, sizeof text))
            return changed;
        changed = 1;
        ax25_path scratch = {};
        if (cvt_str_to_AX25_path(text, &scratch)) {
            std::memset(w.beacon_path, 0, CFG_TEXT_LEN);
            std::memcpy(w.beacon_path, text, std::strlen(text));
            return changed;
        }
        show_config_error("Invalid path.");
    }
}

} // namespace

int edit_beacon(config_record &w)
{
    uint16_t wnd = overlay_doswindow(config_page(), "Beacon Path & Message", 1, 6, max_line_len, 14,
                                     TEXT_SCREEN_ATTR);
    int changed = 0;
    for (;;) {
        erase_doswindow(wnd);
        doswindow_puts(wnd, "1.  Current Beacon Path:\n");
        doswindow_printf(wnd, "%.*s", field_len(w.beacon_path, CFG_TEXT_LEN), w.beacon_path);
        doswindow_puts(wnd, "\r\n\n2.  Current Beacon Message:\n");
        int n = field_len(w.beacon_message, CFG_TEXT_LEN);
        if (n)
            doswindow_printf(wnd, "%.*s", n, w.beacon_message);
        else
            doswindow_puts(wnd, "\n");
        doswindow_puts(wnd, "\nEnter selection (1 - 2) or [Esc] to exit.");
        uint16_t k = wait_selection(2);
        if (k == KEY_ESC)
            break;
        if (k == '1') {
            changed |= edit_beacon_path(w);
        } else if (edit_text_line("Enter New Beacon MESSAGE", w.beacon_message, CFG_TEXT_LEN)) {
            changed = 1;
            end_with_line_feed(w.beacon_message, CFG_TEXT_LEN);
        }
    }
    close_doswindow(wnd);
    return changed;
}

int edit_welcome_message(config_record &w)
{
    uint16_t wnd = overlay_doswindow(config_page(), "Connection Welcome Message", 1, 5, max_line_len, 13,
                                     TEXT_SCREEN_ATTR);
    int changed = 0;
    for (;;) {
        erase_doswindow(wnd);
        for (int k = 0; k < N_WELCOME_LINES_MAX; ++k) {
            const char *line = w.welcome_lines[k];
            int n = field_len(line, CFG_TEXT_LEN);
            doswindow_printf(wnd, "%d:%.*s", k + 1, n, line);
            // A line without its own line feed (an empty one) still ends its row.
            if (n == 0 || line[n - 1] != '\n')
                doswindow_puts(wnd, "\n");
        }
        doswindow_printf(wnd, "\nEnter line number to change (1 - %d) or [Esc] to exit : ", N_WELCOME_LINES_MAX);
        uint16_t k = wait_selection(N_WELCOME_LINES_MAX);
        if (k == KEY_ESC)
            break;
        int line = k - '1';
        char title[32];
        std::snprintf(title, sizeof title, "Enter New Line #%d", line + 1);
        if (edit_text_line(title, w.welcome_lines[line], CFG_TEXT_LEN)) {
            changed = 1;
            end_with_line_feed(w.welcome_lines[line], CFG_TEXT_LEN);
        }
    }
    tidy_welcome_lines(w);
    close_doswindow(wnd);
    return changed;
}

namespace {

// Remote access selection 2: the drive letters; anything but letters is
// refused and edited again as typed.
int edit_drive_letters(config_record &w)
{
    char text[CFG_TEXT_LEN + 1] = {};
    int n = 0;
    for (int d = 0; d < 26; ++d)
        if (w.remote_drives & (1u << d))
            text[n++] = char('A' + d);
    for (;;) {
        if (!edit_text_line("Enter Letters of Remotly Accessable Drives", text, sizeof text))
            return 0;
        uint32_t mask = 0;
        bool ok = true;
        for (const char *p = text; *p; ++p) {
            char c = *p;
            if (c >= 'a' && c <= 'z')
                c = char(c - 'a' + 'A');
            if (c < 'A' || c > 'Z') {
                ok = false;
                break;
            }
            mask |= 1u << (c - 'A');
        }
        if (ok) {
            w.remote_drives = mask;
            return 1;
        }
        show_config_error("Only drives A-Z are allowed");
    }
}

} // namespace

int edit_remote_access(config_record &w)
{
    uint16_t wnd = overlay_doswindow(config_page(), "Remote Station Access", 5, 7, uint16_t(max_line_len - 4), 14,
                                     TEXT_SCREEN_ATTR);
    int changed = 0;
    for (;;) {
        char letters[27] = {};
        int n = 0;
        for (int d = 0; d < 26; ++d)
            if (w.remote_drives & (1u << d))
                letters[n++] = char('A' + d);
        erase_doswindow(wnd);
        doswindow_printf(wnd, "\n 1.  Remote commands allowed ............. %s\n",
                         w.remote_commands_allowed ? "YES" : "NO");
        doswindow_printf(wnd, " 2.  Drives remote stations may access ... %s\n\n", letters);
        doswindow_centers(wnd, "Enter selection (1 - 2) or [Esc] to exit.");
        uint16_t k = wait_selection(2);
        if (k == KEY_ESC)
            break;
        if (k == '1') {
            w.remote_commands_allowed = w.remote_commands_allowed ? 0 : 1;
            changed = 1;
        } else {
            changed |= edit_drive_letters(w);
        }
    }
    close_doswindow(wnd);
    return changed;
}

int edit_function_keys(config_record &w)
{
    uint16_t wnd = overlay_doswindow(config_page(), "User Defined Function Keys", 1, 3, max_line_len, 15,
                                     TEXT_SCREEN_ATTR);
    int changed = 0;
    for (;;) {
        erase_doswindow(wnd);
        for (int k = 0; k < N_FUNCTION_KEYS; ++k) {
            uint16_t codes[MACRO_KEYS + 1] = {};
            std::memcpy(codes, w.function_keys[k], sizeof w.function_keys[k]);
            char text[2 * MACRO_TEXT_KEYS + 1];
            doswindow_printf(wnd, "%d:%s\n", k + 1, convert_keys_to_string(codes, text));
        }
        doswindow_printf(wnd, "\nEnter Function Key number to change (1 - %d) or [Esc] to exit : ", N_FUNCTION_KEYS);
        uint16_t k = wait_selection(N_FUNCTION_KEYS);
        if (k == KEY_ESC)
            break;
        int key = k - '1';
        uint16_t codes[MACRO_KEYS + 1] = {};
        std::memcpy(codes, w.function_keys[key], sizeof w.function_keys[key]);
        char text[2 * MACRO_TEXT_KEYS + 1];
        convert_keys_to_string(codes, text);
        char title[48];
        std::snprintf(title, sizeof title, "Enter F%d Definition (^=Control, ~=Alt)", key + 1);
        for (;;) {
            if (!edit_text_line(title, text, sizeof text))
                break;
            // One code per character and the end mark: at most 75 codes.
            uint16_t work[MACRO_KEYS + 1] = {};
            if (convert_string_to_keys(work, text)) {
                std::memcpy(w.function_keys[key], work, sizeof w.function_keys[key]);
                changed = 1;
                break;
            }
            show_config_error("Invalid string.");
        }
    }
    close_doswindow(wnd);
    return changed;
}
