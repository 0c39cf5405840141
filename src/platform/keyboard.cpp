// BIOS keyboard buffer.
#include "platform/keyboard.h"

#include <cstddef>
#include <deque>

namespace {

std::deque<uint16_t> buffer;
void (*source)() = nullptr;

// The PC buffer held 15 keys; a larger one here loses nothing a held-down
// key or a paste sends between two polls.
constexpr size_t BIOS_BUFFER_KEYS = 4096;

} // namespace

void set_keyboard_source(void (*poll)()) { source = poll; }

void bios_push_key(uint16_t word)
{
    if (buffer.size() < BIOS_BUFFER_KEYS)
        buffer.push_back(word);
}

int bios_key_waiting()
{
    if (buffer.empty() && source)
        source();
    return !buffer.empty();
}

uint16_t bios_read_key()
{
    if (!bios_key_waiting())
        return 0;
    uint16_t w = buffer.front();
    buffer.pop_front();
    return w;
}
