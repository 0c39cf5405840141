// The byte queue of each link: bytes handed to the link that are not yet cut
// into I frames. Entries form a list from the newest to the oldest; bytes
// leave from the oldest in pieces of at most one packet, whatever the block
// boundaries. Line feeds become carriage returns as bytes are queued.
#pragma once
#include <cstdint>

struct data_queue_entry {
    data_queue_entry *next;  // next older entry, or nullptr for the oldest
    uint16_t len;            // bytes still held
    uint8_t *bytes;          // the next byte to send first
};

struct data_queue {
    data_queue_entry *head;  // newest entry, or nullptr when empty
    uint32_t count;          // total bytes in all entries (more than 65 535 may wait)
};
