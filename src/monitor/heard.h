// Heard lists: the stations and nodes recently heard on the channel.
//
// Owns the two fixed tables `stations_heard` and `nodes_heard`. Frame
// reception reports every decoded frame here (log_heard) before it is shown
// or acted on; a UI frame to "ID" whose text carries a word with "/N" is a
// node identification beacon and counts for the nodes list, every other
// frame for its source station. The lists are written out, the same text
// for both, into a window (the heard-list screens) or across a session's
// link (the remote commands for stations and nodes). Updating and writing
// allocate nothing.
#pragma once
#include <cstdint>
#include <ctime>

#include "ax25/ax25frame.h"

constexpr int MAX_HEARD = 18;

// Kinds of frame heard (stations list only).
constexpr uint8_t HEARD_IP = 0x01;
constexpr uint8_t HEARD_NETROM = 0x02;
constexpr uint8_t HEARD_TEXT = 0x04;

constexpr int HEARD_NODE_NAME_SIZE = 10;
constexpr int HEARD_PATH_SIZE = 100;

struct heard_entry {
    ax25_addr call;                        // source address: the key
    int32_t last_heard;                    // calendar time of the last frame
    uint32_t n_frames;
    uint32_t n_bytes;                      // I and UI information (stations only)
    uint8_t flags;                         // HEARD_* (stations only)
    char node_name[HEARD_NODE_NAME_SIZE];  // at most 9 characters (nodes only)
    char path[HEARD_PATH_SIZE];            // "[via D1,D2]" of the last frame, or ""
};

struct heard_list {
    heard_entry entries[MAX_HEARD];
    uint16_t count;              // entries in use: the first `count`
    uint16_t changed;            // set by every update, cleared by a screen's redraw
    uint16_t order[MAX_HEARD];   // display order, most recently heard first
};

extern heard_list stations_heard;
extern heard_list nodes_heard;

// Updates the heard lists with a decoded frame.
void log_heard(const ax25_frame *frame);
// Writes the stations list: remote = 0 into window `target`, else across
// session `target`'s link.
void display_stations(uint16_t target, int remote);
// Writes the nodes list the same way.
void display_nodes(uint16_t target, int remote);
// Empties both lists: no entries, identity order.
void clear_heard_lists();
// A calendar time as 19 characters of local time, "Wed Jan 02 02:03:55".
const char *heard_time_text(std::time_t t);

// The heard-list screens (Alt-J, Alt-N): the key codes of a connect command
// to the chosen entry (valid until the same screen opens again), or nullptr
// after Esc.
const uint16_t *stations_screen();
const uint16_t *nodes_screen();
// Alt-E: empties both lists after a confirmation; shows nothing when both
// are empty.
void clear_heard_screen();
