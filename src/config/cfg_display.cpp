// The display options screen (item D of the editor): one session's colours,
// each with a sample in its own colour, and its six monitor switches.
#include <cstddef>

#include "config/cfg_edit.h"
#include "config/cfg_entry.h"
#include "core/keybd.h"
#include "ui/user_int.h"
#include "windows/dos_wind.h"

namespace {

constexpr uint8_t DISPLAY_ATTR = 0x70;

// The colour items in screen order, with their slots.
struct color_item {
    const char *line;
    const char *title;
    int slot;
};

const color_item COLOR_ITEMS[N_COLOR_SLOTS] = {
    {" A.  Transmit Info ...... 0x%02X   ", "Transmit Info Color", COLOR_TX_INFO},
    {" B.  Receive Header ..... 0x%02X   ", "Receive Header Color", COLOR_RX_HEADER},
    {" C.  Receive Info ....... 0x%02X   ", "Receive Info Color", COLOR_RX_INFO},
    {" D.  Receive Hex Dump ... 0x%02X   ", "Receive Hex Dump Color", COLOR_RX_HEX},
    {" E.  Highlight .......... 0x%02X   ", "Highlight Color", COLOR_HIGHLIGHT},
    {" F.  Status Line ........ 0x%02X   ", "Status Line Color", COLOR_STATUS_LINE},
    {" G.  Input Line ......... 0x%02X   ", "Input Line Color", COLOR_INPUT_LINE},
};

const char *yes_no(uint16_t flag) { return flag ? "YES" : "NO"; }

void draw_display(uint16_t wnd, int s, const config_record &w)
{
    erase_doswindow(wnd);
    set_doswindow_xy(wnd, 1, 2);
    for (const color_item &item : COLOR_ITEMS) {
        uint8_t color = w.session_colors[s][item.slot];
        doswindow_printf(wnd, item.line, unsigned(color));
        show_color_sample(wnd, DISPLAY_ATTR, color);
    }
    const display_flags &on = w.display_connected[s];
    const display_flags &off = w.display_unconnected[s];
    doswindow_printf(wnd, "\n*** Display behavior when session %d is connected to someone:\n\n", s);
    doswindow_printf(wnd, " H.  Display headers on received packets ............. %s\n", yes_no(on.show_headers));
    doswindow_printf(wnd, " I.  Display packets NOT addressed to this station ... %s\n", yes_no(on.show_others));
    doswindow_printf(wnd, " J.  Display received packets in HEX ................. %s\n", yes_no(on.show_hex));
    doswindow_printf(wnd, "\n*** Display behavior when session %d is NOT connected to anyone:\n\n", s);
    doswindow_printf(wnd, " K.  Display headers on received packets ............. %s\n", yes_no(off.show_headers));
    doswindow_printf(wnd, " L.  Display packets NOT addressed to this station ... %s\n", yes_no(off.show_others));
    doswindow_printf(wnd, " M.  Display received packets in HEX ................. %s", yes_no(off.show_hex));
}

// Toggles one switch of session s: `which` is display_connected or
// display_unconnected, `field` the switch's offset in display_flags.
int toggle(config_record &w, size_t which, int s, size_t field)
{
    size_t offset = which + sizeof(display_flags) * size_t(s) + field;
    set_cfg_word(w, offset, cfg_word(w, offset) ? 0 : 1);
    return 1;
}

// One item; its result becomes the redraw flag.
int display_option(uint16_t k, int s, config_record &w)
{
    if (k >= 'A' && k < 'A' + N_COLOR_SLOTS) {
        const color_item &item = COLOR_ITEMS[k - 'A'];
        return edit_color(w.session_colors[s][item.slot], item.title);
    }
    const size_t on = offsetof(config_record, display_connected);
    const size_t off = offsetof(config_record, display_unconnected);
    const size_t headers = offsetof(display_flags, show_headers);
    const size_t hex = offsetof(display_flags, show_hex);
    const size_t others = offsetof(display_flags, show_others);
    switch (k) {
    case 'H':
        return toggle(w, on, s, headers);
    case 'I':
        return toggle(w, on, s, others);
    case 'J':
        return toggle(w, on, s, hex);
    case 'K':
        return toggle(w, off, s, headers);
    case 'L':
        return toggle(w, off, s, others);
    case 'M':
        return toggle(w, off, s, hex);
    default:
        return 0;
    }
}

} // namespace

void show_color_sample(uint16_t wnd, uint8_t wnd_attr, uint8_t color)
{
    set_doswindow_attr(wnd, color);
    doswindow_puts(wnd, " Sample ");
    set_doswindow_attr(wnd, wnd_attr);
    doswindow_puts(wnd, "\n");
}

int edit_color(uint8_t &color, const char *title)
{
    uint16_t value = color;
    if (!edit_number(title, value, 0x01, 0x7F, RADIX_HEX))
        return 0;
    color = uint8_t(value & 0xFF);
    return 1;
}

int edit_display_options(int s, config_record &w)
{
    if (s < 0 || s >= N_SESSIONS_MAX)
        return 0;
    uint16_t b = uint16_t((max_line_len - 63) / 2 + 1);
    uint16_t wnd = overlay_doswindow(config_page(), "Display Options", uint16_t(b - 5), 2, uint16_t(b + 68), 23,
                                     DISPLAY_ATTR);
    int changed = 0;
    bool redraw = true;
    for (;;) {
        if (redraw) {
            draw_display(wnd, s, w);
            redraw = false;
        }
        uint16_t k = config_menu_choice("Enter choice (A-M), or [Esc] to exit.");
        if (k == KEY_ESC)
            break;
        redraw = display_option(k, s, w) != 0;
        if (redraw)
            changed = 1;
    }
    close_doswindow(wnd);
    return changed;
}
