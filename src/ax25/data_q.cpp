// The link data queues.
#include "ax25/data_q.h"

#include <cstdlib>
#include <cstring>

#include "platform/memory.h"

namespace {

// What an entry of `length` bytes holds of the memory budget.
uint64_t entry_size(uint16_t length) { return sizeof(data_queue_entry) + length; }

// One block for the entry and a copy of its bytes (linked by the caller).
data_queue_entry *new_entry(const void *bytes, uint16_t length, bool own_frame)
{
    auto *e = static_cast<data_queue_entry *>(std::malloc(entry_size(length)));
    if (!e)
        return nullptr;
    e->bytes = reinterpret_cast<uint8_t *>(e + 1);
    std::memcpy(e->bytes, bytes, length);
    e->len = length;
    e->own_frame = own_frame;
    return e;
}

// What an entry holds now: extraction moves its first byte, not its block.
uint64_t allocated_size(const data_queue_entry *e)
{
    return entry_size(e->len) + uint64_t(e->bytes - reinterpret_cast<const uint8_t *>(e + 1));
}

} // namespace

void initialize_data_queue(data_queue *q)
{
    while (q->head)
        remove_data_queue_first(q);
    q->count = 0;
}

int add_to_data_queue(data_queue *q, const void *bytes, uint16_t length, bool own_frame)
{
    if (length == 0)
        return 1;
    data_queue_entry *e = new_entry(bytes, length, own_frame);
    if (!e)
        return 0;
    for (uint16_t i = 0; i < length; ++i)
        if (e->bytes[i] == '\n')
            e->bytes[i] = '\r';
    e->next = q->head;
    e->newer = nullptr;
    if (q->head)
        q->head->newer = e;
    else
        q->oldest = e;
    q->head = e;
    q->count += length;
    host_mem_hold(entry_size(length));
    return 1;
}

int requeue_data_front(data_queue *q, const void *bytes, uint16_t length, bool own_frame)
{
    if (length == 0)
        return 1;
    data_queue_entry *e = new_entry(bytes, length, own_frame);
    if (!e)
        return 0;
    e->next = nullptr;
    e->newer = q->oldest;
    if (q->oldest)
        q->oldest->next = e;
    else
        q->head = e;
    q->oldest = e;
    q->count += length;
    host_mem_hold(entry_size(length));
    return 1;
}

data_queue_entry *get_data_queue_first(const data_queue *q)
{
    return q->head ? q->oldest : nullptr;
}

void remove_data_queue_first(data_queue *q)
{
    if (!q->head)
        return;
    data_queue_entry *oldest = q->oldest;
    q->oldest = oldest->newer;
    if (q->oldest)
        q->oldest->next = nullptr;
    else
        q->head = nullptr;
    q->count -= oldest->len;
    host_mem_release(allocated_size(oldest));
    std::free(oldest);
}

uint16_t extract_data_from_queue(data_queue *q, void *destination, uint16_t n)
{
    if (n > q->count)
        n = uint16_t(q->count);
    uint16_t moved = 0;
    auto *out = static_cast<uint8_t *>(destination);
    while (moved < n) {
        data_queue_entry *e = get_data_queue_first(q);
        if (e->own_frame && moved > 0)
            break;  // the marked block starts a frame of its own
        bool alone = e->own_frame;
        uint16_t want = uint16_t(n - moved);
        if (e->len > want) {
            std::memcpy(out + moved, e->bytes, want);
            e->bytes += want;
            e->len = uint16_t(e->len - want);
            q->count -= want;
            moved = n;
        } else {
            std::memcpy(out + moved, e->bytes, e->len);
            moved = uint16_t(moved + e->len);
            remove_data_queue_first(q);
            if (alone)
                break;  // and nothing after it joins that frame
        }
    }
    return moved;
}
