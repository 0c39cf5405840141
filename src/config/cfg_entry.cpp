// Number entry, text entry and the error box of the configuration editor.
#include "config/cfg_entry.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/keybd.h"
#include "core/mainloop.h"
#include "core/velmorix.h"
#include "platform/signals.h"
#include "platform/terminal.h"
#include "textlib/textlib.h"
#include "ui/input_line.h"
#include "ui/user_int.h"
#include "windows/dos_wind.h"

namespace {

constexpr uint8_t NUMBER_BOX_ATTR = 0x30;
constexpr uint8_t TEXT_BOX_ATTR = 0x1B;
constexpr uint8_t ERROR_BOX_ATTR = 0x4F;
constexpr uint8_t BLINK = 0x80;
// The number entry's cursor: a lower-half block.
constexpr uint8_t CURSOR_CHAR = 0xDC;
// A maximum above this gets the hint line about number forms.
constexpr uint16_t HINT_MAXIMUM = 7;
constexpr size_t NUMBER_TEXT_MAX = 6;
// Before start-up has finished the poll pass does nothing, so a key wait
// blocks briefly on the terminal instead of spinning.
constexpr int IDLE_WAIT_MS = 20;

const char *const ERROR_TITLE = "Configuration Error";

// The state of one number entry box.
struct number_box {
    uint16_t wnd;
    char text[NUMBER_TEXT_MAX + 1];
    size_t len;
    size_t limit;
    uint32_t last;  // the last number converted in this box
};

// One wait step of a key wait: the radio side, or a short block before start.
void wait_step()
{
    host_check_stop();
    if (program_start_time == 0) {
        terminal_wait_for_input(IDLE_WAIT_MS);
    } else {
        process_rx_tx_io();
        terminal_refresh(false);
    }
}

bool is_digit(uint16_t k, char high) { return k >= '0' && k <= uint16_t(high); }

bool is_hex_letter(uint16_t k) { return (k >= 'A' && k <= 'F') || (k >= 'a' && k <= 'f'); }

// Whether `k` is taken next; also chooses the limit, in the order of the
// rules: full, empty, "0", "0x", leading 0, decimal.
bool number_key_accepted(number_box &b, uint16_t k)
{
    if (k == KEY_ENTER || k == KEY_ESC || k == KEY_BS)
        return true;
    if (b.len == b.limit)
        return false;
    if (b.len == 0) {
        b.limit = 5;
        return is_digit(k, '9');
    }
    if (b.len == 1 && b.text[0] == '0') {
        b.limit = 6;
        return is_digit(k, '7') || k == 'x' || k == 'X';
    }
    if (b.text[1] == 'x' || b.text[1] == 'X') {
        b.limit = 6;
        return is_digit(k, '9') || is_hex_letter(k);
    }
    if (b.text[0] == '0') {
        b.limit = 6;
        return is_digit(k, '7');
    }
    b.limit = 5;
    return is_digit(k, '9');
}

// The limit rules also run when no key has come yet, so that the first test
// of the next key sees the limit of the text as it stands.
void choose_limit(number_box &b)
{
    number_key_accepted(b, 0);
}

// Converts the text: 0x hex, leading 0 octal, else decimal. False when the
// text holds no digits to convert.
bool convert_number(const char *text, uint32_t &out)
{
    int base = 10;
    const char *p = text;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    } else if (p[0] == '0') {
        base = 8;
    }
    if (!*p)
        return false;
    uint32_t v = 0;
    for (; *p; ++p) {
        char c = *p;
        uint32_t d = (c >= '0' && c <= '9') ? uint32_t(c - '0')
                   : (c >= 'a' && c <= 'f') ? uint32_t(c - 'a' + 10)
                                            : uint32_t(c - 'A' + 10);
        v = v * uint32_t(base) + d;
    }
    out = v;
    return true;
}

// Step 2: the box afresh, with the hint line when the maximum is above 7.
void draw_number_box(const number_box &b, uint16_t value, uint16_t min, uint16_t max, int radix)
{
    erase_doswindow(b.wnd);
    if (max > HINT_MAXIMUM)
        doswindow_puts(b.wnd, "\n Leading 0x implies HEX, leading 0 implies OCTAL, other implies DECIMAL.\n\n");
    else
        doswindow_puts(b.wnd, "\n");
    if (radix == RADIX_HEX)
        doswindow_printf(b.wnd, " Current value is 0x%X.  Enter new value (0x%02X - 0x%02X) or [Esc] : ",
                         unsigned(value), unsigned(min), unsigned(max));
    else
        doswindow_printf(b.wnd, " Current value is %u.  Enter new value (%u - %u) or [Esc] : ",
                         unsigned(value), unsigned(min), unsigned(max));
}

// Step 4: the blinking cursor at the output position, the position kept.
void draw_number_cursor(const number_box &b)
{
    uint16_t x = 0, y = 0;
    get_doswindow_xy(b.wnd, &x, &y);
    uint8_t attr = get_doswindow_attr(b.wnd);
    const char mark[2] = {char(CURSOR_CHAR), '\0'};
    set_doswindow_attr(b.wnd, uint8_t(attr | BLINK));
    doswindow_puts(b.wnd, mark);
    set_doswindow_attr(b.wnd, attr);
    set_doswindow_xy(b.wnd, x, y);
}

// Step 7: the cursor cell and the character before it blanked.
void number_backspace(number_box &b)
{
    if (b.len == 0)
        return;
    uint16_t x = 0, y = 0;
    get_doswindow_xy(b.wnd, &x, &y);
    if (x > 1) {
        doswindow_puts(b.wnd, " ");
        set_doswindow_xy(b.wnd, uint16_t(x - 1), y);
        doswindow_puts(b.wnd, " ");
        set_doswindow_xy(b.wnd, uint16_t(x - 1), y);
    }
    b.text[--b.len] = '\0';
}

} // namespace

uint8_t config_page() { return get_display_page(); }

uint16_t config_wait_key(const uint16_t *accepted)
{
    for (;;) {
        uint16_t k = accept_key();
        if (!k) {
            wait_step();
            continue;
        }
        if (!accepted)
            return k;
        for (const uint16_t *p = accepted; *p; ++p)
            if (*p == k)
                return k;
    }
}

void config_prompt(const char *text)
{
    erase_doswindow(input_wnd);
    doswindow_centers(input_wnd, text);
}

void config_prompt_clear() { erase_doswindow(input_wnd); }

uint16_t config_menu_choice(const char *prompt)
{
    config_prompt(prompt);
    uint16_t k = config_wait_key(nullptr);
    if (k >= 'a' && k <= 'z')
        k = uint16_t(k - 'a' + 'A');
    config_prompt_clear();
    return k;
}

int edit_number(const char *title, uint16_t &value, uint16_t min, uint16_t max, int radix)
{
    uint16_t x = uint16_t(max_line_len / 2 - 38);
    uint16_t bottom = max > HINT_MAXIMUM ? 15 : 14;
    number_box b{};
    b.wnd = overlay_doswindow(config_page(), title, x, 10, uint16_t(x + 77), bottom, NUMBER_BOX_ATTR);
    b.limit = 6;
    int result = 0;
    bool fresh = true;
    for (;;) {
        if (fresh) {
            draw_number_box(b, value, min, max, radix);
            fresh = false;
        }
        choose_limit(b);
        draw_number_cursor(b);
        uint16_t k;
        do {
            k = accept_key();
            if (!k)
                wait_step();
        } while (!k || !number_key_accepted(b, k));
        if (k == KEY_ESC)
            break;
        if (k == KEY_BS) {
            number_backspace(b);
            continue;
        }
        if (k == KEY_ENTER) {
            uint32_t n = 0;
            if (convert_number(b.text, n))
                b.last = n;
            if (b.last < min || b.last > max) {
                char msg[64];
                std::snprintf(msg, sizeof msg, "Value %u (0x%02X) is out of range.", unsigned(b.last),
                              unsigned(b.last));
                show_config_error(msg);
                b.len = 0;
                b.text[0] = '\0';
                fresh = true;
                continue;
            }
            value = uint16_t(b.last);
            result = 1;
            break;
        }
        b.text[b.len++] = char(k);
        b.text[b.len] = '\0';
        doswindow_printf(b.wnd, "%c", char(k));
    }
    close_doswindow(b.wnd);
    return result;
}

int edit_text_line(const char *title, char *field, size_t size)
{
    uint16_t wnd = overlay_doswindow(config_page(), title, 1, 12, max_line_len, 16, TEXT_BOX_ATTR);
    char work[CFG_EDIT_TEXT_MAX + 1] = {};
    size_t n = 0;
    while (n < size && n < CFG_EDIT_TEXT_MAX && field[n] && field[n] != '\n') {
        work[n] = field[n];
        ++n;
    }
    int entered = get_user_input(wnd, "\n", work, CFG_EDIT_TEXT_MAX);
    if (entered) {
        std::memset(field, 0, size);
        std::memcpy(field, work, std::strlen(work));
    }
    close_doswindow(wnd);
    return entered;
}

void show_config_error(const char *message)
{
    size_t longer = std::strlen(message) > std::strlen(ERROR_TITLE) ? std::strlen(message) : std::strlen(ERROR_TITLE);
    uint16_t w = uint16_t(longer + 4);
    if (w > max_line_len)
        w = max_line_len;
    uint16_t lx = uint16_t((max_line_len - w) / 2 + (w % 2));
    if (lx < 1)
        lx = 1;
    uint16_t wnd = overlay_doswindow(config_page(), ERROR_TITLE, lx, 11, uint16_t(lx + w - 1), 16, ERROR_BOX_ATTR);
    doswindow_puts(wnd, "\n");
    doswindow_centers(wnd, message);
    doswindow_puts(wnd, "\n\n");
    doswindow_centers(wnd, "Press [Enter]");
    config_wait_key(nullptr);
    close_doswindow(wnd);
}
