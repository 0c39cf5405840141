// The link data queues.
#include "ax25/data_q.h"

#include <cstdlib>
#include <cstring>

namespace {

// The entry before the oldest one, or nullptr when the head is the oldest.
data_queue_entry *entry_before_oldest(const data_queue *q)
{
    data_queue_entry *prev = nullptr;
    for (data_queue_entry *e = q->head; e->next; e = e->next)
        prev = e;
    return prev;
}

} // namespace

void initialize_data_queue(data_queue *q)
{
    while (q->head)
        remove_data_queue_first(q);
    q->count = 0;
}

int add_to_data_queue(data_queue *q, const void *bytes, uint16_t length)
{
    if (length == 0)
        return 1;
    auto *e = static_cast<data_queue_entry *>(std::malloc(sizeof(data_queue_entry) + length));
    if (!e)
        return 0;
    e->bytes = reinterpret_cast<uint8_t *>(e + 1);
    std::memcpy(e->bytes, bytes, length);
    for (uint16_t i = 0; i < length; ++i)
        if (e->bytes[i] == '\n')
            e->bytes[i] = '\r';
    e->len = length;
    e->next = q->head;
    q->head = e;
    q->count += length;
    return 1;
}

data_queue_entry *get_data_queue_first(const data_queue *q)
{
    if (!q->head)
        return nullptr;
    data_queue_entry *prev = entry_before_oldest(q);
    return prev ? prev->next : q->head;
}

void remove_data_queue_first(data_queue *q)
{
    if (!q->head)
        return;
    data_queue_entry *prev = entry_before_oldest(q);
    data_queue_entry *oldest = prev ? prev->next : q->head;
    if (prev)
        prev->next = nullptr;
    else
        q->head = nullptr;
    q->count -= oldest->len;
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
        uint16_t want = uint16_t(n - moved);
        if (e->len > want) {
            std::memcpy(out + moved, e->bytes, want);
            std::memmove(e->bytes, e->bytes + want, size_t(e->len - want));
            e->len = uint16_t(e->len - want);
            q->count -= want;
            moved = n;
        } else {
            std::memcpy(out + moved, e->bytes, e->len);
            moved = uint16_t(moved + e->len);
            remove_data_queue_first(q);
        }
    }
    return moved;
}
