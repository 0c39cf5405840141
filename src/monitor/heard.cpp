// Heard lists: the two fixed tables, their update from every decoded frame,
// and the text both the heard-list screens and the remote commands show.
#include "monitor/heard.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ax25/ax25util.h"
#include "monitor/ax25disp.h"
#include "platform/clock.h"
#include "remote/remote.h"
#include "textlib/scrinit.h"
#include "ui/user_int.h"
#include "util/skpwite.h"
#include "windows/dos_wind.h"

heard_list stations_heard;
heard_list nodes_heard;

namespace {

// PID of an IP datagram. The update rule leaves HEARD_IP free; we set it
// for this PID, which is what the "IP" label means.
constexpr uint8_t PID_IP = 0xCC;

// Paths are shown locally from this many screen rows on (43- and 50-line modes).
constexpr uint16_t PATH_ROWS_MIN = 43;
// A path keeps at most max_line_len - 7 characters: its line is indented by 4.
constexpr uint16_t PATH_MARGIN = 7;

// The order as it is at program start and after a clear.
void reset_order(heard_list &list)
{
    for (int i = 0; i < MAX_HEARD; ++i)
        list.order[i] = uint16_t(i);
}

// Set before anything runs, so that a list is in its start state without a call.
struct order_at_start {
    order_at_start()
    {
        reset_order(stations_heard);
        reset_order(nodes_heard);
    }
} const start_order;

// The node identification word of a UI frame to "ID": from after the
// white space before the first "/N" (or the start of the information) to
// the end; nullptr when the frame is no node beacon.
const char *find_node_id(const ax25_frame *frame, uint16_t *length)
{
    if (frame_type(frame->control) != FRAME_UI)
        return nullptr;
    const char *dest = cvt_AX25_addr_to_str(&frame->dest);
    if (std::strlen(dest) != 2 || (dest[0] != 'I' && dest[0] != 'i') || (dest[1] != 'D' && dest[1] != 'd'))
        return nullptr;
    const char *info = reinterpret_cast<const char *>(frame->info);
    uint16_t n = frame->info_len;
    for (uint16_t i = 0; i + 1 < n; ++i) {
        if (info[i] != '/' || info[i + 1] != 'N')
            continue;
        uint16_t start = i;
        while (start > 0 && !is_white(info[start - 1]))
            --start;
        *length = uint16_t(n - start);
        return info + start;
    }
    return nullptr;
}

// The entry of the frame's source in the list: its own, a new one, or the
// least recently heard one taken over (the lowest index among equal times).
heard_entry &update_heard_list(heard_list &list, const ax25_addr &source)
{
    int oldest = 0;
    for (int i = 0; i < list.count; ++i) {
        if (equal_AX25_addrs(&list.entries[i].call, &source))
            return list.entries[i];
        if (list.entries[i].last_heard < list.entries[oldest].last_heard)
            oldest = i;
    }
    heard_entry &e = list.count < MAX_HEARD ? list.entries[list.count++] : list.entries[oldest];
    e = heard_entry{};
    e.call = source;
    return e;
}

// The node's name: the word up to its first "/", at most 9 characters; the
// call sign when that is empty.
void set_node_name(heard_entry &e, const char *word, uint16_t length)
{
    uint16_t n = 0;
    while (n < length && n < HEARD_NODE_NAME_SIZE - 1 && word[n] != '/')
        ++n;
    if (n == 0) {
        std::snprintf(e.node_name, sizeof e.node_name, "%s", cvt_AX25_addr_to_str(&e.call));
        return;
    }
    std::memcpy(e.node_name, word, n);
    e.node_name[n] = '\0';
}

// The digipeaters that repeated the last frame, cut to fit a screen line.
void set_heard_path(heard_entry &e, const ax25_frame *frame)
{
    e.path[0] = '\0';
    if (frame->n_digis == 0)
        return;
    size_t limit = max_line_len > PATH_MARGIN ? size_t(max_line_len - PATH_MARGIN) : 0;
    if (limit > sizeof e.path - 1)
        limit = sizeof e.path - 1;
    std::snprintf(e.path, limit + 1, "%s", cvt_AX25_path_to_heard(frame));
}

// Newest first; equal times keep the order of the previous display.
void sort_heard_order(heard_list &list)
{
    std::stable_sort(list.order, list.order + list.count, [&list](uint16_t a, uint16_t b) {
        return list.entries[a].last_heard > list.entries[b].last_heard;
    });
}

// Where a list goes: a window, or across a session's link.
struct heard_output {
    uint16_t target;
    int remote;

    void put(const char *text) const
    {
        if (remote)
            printf_across_link(int(target), "%s", text);
        else
            doswindow_puts(target, text);
    }
};

// The common start of both lists; 0 when the list is empty (the empty text
// is written then).
int start_heard_output(const heard_output &out, const heard_list &list, const char *none_remote,
                       const char *heading)
{
    if (!out.remote)
        set_doswindow_xy(out.target, 1, 2);
    if (list.count == 0) {
        if (out.remote)
            out.put(none_remote);
        else
            doswindow_centers(out.target, "None heard");
        return 0;
    }
    out.put(heading);
    return 1;
}

// The path line under an entry, when paths are shown.
void put_path_line(const heard_output &out, const heard_entry &e)
{
    char line[HEARD_PATH_SIZE + 140];
    std::snprintf(line, sizeof line, "    %-*s\n", int(max_line_len - PATH_MARGIN), e.path);
    out.put(line);
}

bool paths_shown(int remote)
{
    return remote || _get_page_bottomy(0) >= PATH_ROWS_MIN;
}

} // namespace

void log_heard(const ax25_frame *frame)
{
    uint16_t word_len = 0;
    const char *word = find_node_id(frame, &word_len);
    heard_list &list = word ? nodes_heard : stations_heard;
    heard_entry &e = update_heard_list(list, frame->src);
    e.last_heard = int32_t(host_calendar_time());
    ++e.n_frames;
    if (word) {
        set_node_name(e, word, word_len);
    } else {
        uint8_t type = frame_type(frame->control);
        if (type == FRAME_I || type == FRAME_UI) {
            e.n_bytes += frame->info_len;
            e.flags |= HEARD_TEXT;
            if (frame->pid == PID_NETROM)
                e.flags |= HEARD_NETROM;
            else if (frame->pid == PID_IP)
                e.flags |= HEARD_IP;
        }
    }
    set_heard_path(e, frame);
    list.changed = 1;
}

const char *heard_time_text(std::time_t t)
{
    static const char *const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    static char text[32];
    struct tm local;
    if (!localtime_r(&t, &local)) {
        std::snprintf(text, sizeof text, "%-19s", "?");
        return text;
    }
    std::snprintf(text, sizeof text, "%s %s %02d %02d:%02d:%02d", days[local.tm_wday % 7], months[local.tm_mon % 12],
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

void display_stations(uint16_t target, int remote)
{
    const heard_output out{target, remote};
    heard_list &list = stations_heard;
    if (!start_heard_output(out, list, "No stations have been heard.\n",
                            "    Station          Last Time       #Times   Bytes   Flags\n\n"))
        return;
    sort_heard_order(list);
    for (int i = 0; i < list.count; ++i) {
        const heard_entry &e = list.entries[list.order[i]];
        char line[160];
        std::snprintf(line, sizeof line, " %c) %-9s%c  %s  %6ld  %6ld   %s%s%s\n", 'A' + i,
                      cvt_AX25_addr_to_str(&e.call), e.path[0] ? ' ' : '*',
                      heard_time_text(e.last_heard), long(e.n_frames), long(e.n_bytes),
                      (e.flags & HEARD_TEXT) ? "Text   " : "", (e.flags & HEARD_IP) ? "IP     " : "",
                      (e.flags & HEARD_NETROM) ? "NET/ROM" : "");
        out.put(line);
        if (paths_shown(remote))
            put_path_line(out, e);
    }
    if (remote)
        out.put("END OF LIST.\n");
}

void display_nodes(uint16_t target, int remote)
{
    const heard_output out{target, remote};
    heard_list &list = nodes_heard;
    if (!start_heard_output(out, list, "No nodes have been heard.\n",
                            "    Node Name     Call Sign        Last Heard\n\n"))
        return;
    sort_heard_order(list);
    for (int i = 0; i < list.count; ++i) {
        const heard_entry &e = list.entries[list.order[i]];
        char line[160];
        std::snprintf(line, sizeof line, " %c) %-9s%c    %-9s   %s\n", 'A' + i, e.node_name,
                      e.path[0] ? ' ' : '*', cvt_AX25_addr_to_str(&e.call), heard_time_text(e.last_heard));
        out.put(line);
        if (paths_shown(remote))
            put_path_line(out, e);
    }
    if (remote)
        out.put("END OF LIST.\n");
}

void clear_heard_lists()
{
    for (heard_list *list : {&stations_heard, &nodes_heard}) {
        *list = heard_list{};
        reset_order(*list);
    }
}
