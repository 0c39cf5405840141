// Heard-list screens: the stations and nodes screens (Alt-J, Alt-N), which
// keep their list live while open and hand back the keys of a connect
// command to the chosen entry, and the clear dialog (Alt-E).
#include <cstdio>
#include <cstring>

#include "ax25/ax25util.h"
#include "config/cfg_file.h"
#include "core/keybd.h"
#include "core/mainloop.h"
#include "monitor/heard.h"
#include "platform/signals.h"
#include "platform/terminal.h"
#include "textlib/textlib.h"
#include "ui/input_line.h"
#include "ui/user_int.h"
#include "windows/dos_wind.h"

namespace {

constexpr int HEARD_KEY_BUFFER_SIZE = 132;

uint16_t station_keys[HEARD_KEY_BUFFER_SIZE];
uint16_t node_keys[HEARD_KEY_BUFFER_SIZE];

// The connect command to an entry as key codes: "~C", the name, and for an
// entry heard through digipeaters " V" with them in reverse order (the way
// back to it). No Enter: the operator confirms the command.
int heard_connect_keys(const heard_entry &e, uint16_t *keys)
{
    char text[HEARD_KEY_BUFFER_SIZE];
    std::snprintf(text, sizeof text, "~C%s", e.node_name[0] ? e.node_name : cvt_AX25_addr_to_str(&e.call));
    if (e.path[0]) {
        char copy[HEARD_PATH_SIZE];
        std::snprintf(copy, sizeof copy, "%s", e.path);
        copy[std::strlen(copy) - 1] = '\0';  // the closing "]"
        size_t n = std::strlen(text);
        n += size_t(std::snprintf(text + n, sizeof text - n, " V"));
        while (char *comma = std::strrchr(copy, ',')) {
            if (n < sizeof text)
                n += size_t(std::snprintf(text + n, sizeof text - n, " %s", comma + 1));
            *comma = '\0';
        }
        const char *first = std::strchr(copy, ' ');
        if (first && n < sizeof text)
            std::snprintf(text + n, sizeof text - n, "%s", first);
    }
    return convert_string_to_keys(keys, text);
}

// One heard-list screen: the list in a framed window above a prompt line,
// redrawn whenever the list changes, until Esc or a listed letter.
const uint16_t *heard_screen(heard_list &list, const char *title, void (*display)(uint16_t, int), uint16_t *keys)
{
    save_screen();
    uint8_t page = get_display_page();
    uint16_t bottom = _get_page_bottomy(page);
    uint16_t wnd = open_doswindow(page, title, 1, 1, max_line_len, full_view_bottom(page),
                                  cfg.session_colors[0][COLOR_RX_INFO]);
    uint16_t prompt = open_doswindow(page, nullptr, 1, bottom, max_line_len, bottom,
                                     cfg.session_colors[0][COLOR_HIGHLIGHT]);
    doswindow_centers(prompt, " Press letter to connect to or [Esc] to exit. ");
    show_doswindow(wnd);
    display(wnd, 0);
    list.changed = 0;
    const uint16_t *result = nullptr;
    for (;;) {
        uint16_t k = accept_key();
        if (k == KEY_ESC)
            break;
        if (k >= 'a' && k <= 'z')
            k = uint16_t(k - 'a' + 'A');
        if (k >= 'A' && k < 'A' + MAX_HEARD && k - 'A' < list.count) {
            if (heard_connect_keys(list.entries[list.order[k - 'A']], keys)) {
                result = keys;
                break;
            }
            continue;
        }
        host_check_stop();
        process_rx_tx_io();
        if (list.changed) {
            list.changed = 0;
            display(wnd, 0);
        }
        terminal_refresh(false);
    }
    close_doswindow(prompt);
    close_doswindow(wnd);
    restore_screen();
    return result;
}

} // namespace

const uint16_t *stations_screen()
{
    return heard_screen(stations_heard, "Stations Recently Heard (* = Direct)", display_stations, station_keys);
}

const uint16_t *nodes_screen()
{
    return heard_screen(nodes_heard, "Nodes Recently Heard (* = Direct)", display_nodes, node_keys);
}

void clear_heard_screen()
{
    if (stations_heard.count == 0 && nodes_heard.count == 0)
        return;
    save_screen();
    uint8_t page = get_display_page();
    uint16_t y = uint16_t(_get_page_bottomy(page) / 2 - 5);
    uint16_t wnd = overlay_doswindow(page, "Clear Nodes and Stations Heard Lists", 6, y, uint16_t(max_line_len - 5),
                                     uint16_t(y + 5), cfg.session_colors[0][COLOR_HIGHLIGHT]);
    show_doswindow(wnd);
    char line[80];
    std::snprintf(line, sizeof line, "There are %u stations and %u nodes in the lists.", unsigned(stations_heard.count),
                  unsigned(nodes_heard.count));
    set_doswindow_xy(wnd, 1, 2);
    doswindow_centers(wnd, line);
    set_doswindow_xy(wnd, 1, 3);
    doswindow_centers(wnd, "Are you sure you want to clear the lists? [Y/N] : ");
    static const uint16_t answers[] = {'Y', 'y', 'N', 'n', KEY_ESC, 0};
    uint16_t k = get_specific_keys(nullptr, answers);
    if (k == 'Y' || k == 'y')
        clear_heard_lists();
    close_doswindow(wnd);
    restore_screen();
}
