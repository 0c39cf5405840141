// The byte queue of each link: bytes handed to the link that are not yet cut
// into I frames. Entries form a list from the newest to the oldest; bytes
// leave from the oldest in pieces of at most one packet, whatever the block
// boundaries. Line feeds become carriage returns as bytes are queued. Each
// entry also points to the next newer one, so that the oldest is reached
// and removed at once however long the queue is, and every entry is held
// against the host's memory budget, so mem_avail follows what waits.
//
// The link layer (ax25lapb) owns one queue per link and is the only caller.
// `count` is 32 bits wide: the remote TYPE command queues a whole file at
// once, so a queue may hold far more than 65 535 bytes without its count
// wrapping. An entry is one allocated block, its bytes right after it.
#pragma once
#include <cstdint>

struct data_queue_entry {
    data_queue_entry *next;  // next older entry, or nullptr for the oldest
    data_queue_entry *newer; // next newer entry, or nullptr for the newest
    uint16_t len;            // bytes still held
    uint8_t *bytes;          // the next byte to send first
    bool own_frame;          // its bytes go in I frames of their own
};

struct data_queue {
    data_queue_entry *head;  // newest entry, or nullptr when empty
    data_queue_entry *oldest; // oldest entry, or nullptr when empty
    uint32_t count;          // total bytes in all entries (more than 65 535 may wait)
};

// Makes the queue empty, releasing every entry it still holds.
void initialize_data_queue(data_queue *q);
// Appends a block (line feeds become carriage returns). 1 on success, also
// for length 0, which stores nothing; 0 when no memory is left (the bytes are
// lost). A block marked `own_frame` (a remote command line for the peer,
// which looks for commands only at the start of a frame) shares no frame
// with the bytes before or after it.
int add_to_data_queue(data_queue *q, const void *bytes, uint16_t length, bool own_frame = false);
// Puts a block back in front of every queued byte, as it is (no line-end
// change): bytes taken out for frames that must go again under a new
// numbering. 1 on success, also for length 0; 0 when no memory is left.
int requeue_data_front(data_queue *q, const void *bytes, uint16_t length, bool own_frame = false);
// The oldest entry, or nullptr when the queue is empty.
data_queue_entry *get_data_queue_first(const data_queue *q);
// Unlinks and releases the oldest entry; nothing happens on an empty queue.
void remove_data_queue_first(data_queue *q);
// Moves up to n bytes, oldest first, into destination; returns how many.
// It stops short at the edge of a block marked own_frame.
uint16_t extract_data_from_queue(data_queue *q, void *destination, uint16_t n);
