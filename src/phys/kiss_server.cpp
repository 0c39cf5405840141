// One client of the channel's KISS server: its commands and its notices.
#include "phys/kiss_server.h"

#include <algorithm>

#include "phys/kiss.h"

kiss_client_frame kiss_client_take(kiss_client_access *access, uint8_t command, const uint8_t *data, uint16_t n)
{
    if (command == KISS_RETURN)
        return KISS_CLIENT_IGNORED;  // a TNC that cannot leave KISS mode stays in it
    if (command >> 4 != 0)
        return KISS_CLIENT_OTHER_PORT;
    uint8_t value = n > 0 ? data[0] : 0;
    switch (command & 0x0F) {
    case KISS_DATA: return n > 0 ? KISS_CLIENT_DATA : KISS_CLIENT_EMPTY;
    case KISS_TXDELAY: access->txdelay = std::min(value, KISS_CLIENT_TXDELAY_MAX); return KISS_CLIENT_SET;
    case KISS_PERSISTENCE:
        access->persistence = std::min(value, KISS_CLIENT_PERSISTENCE_MAX);
        return KISS_CLIENT_SET;
    case KISS_SLOTTIME: access->slot_time = std::max(value, KISS_CLIENT_SLOT_TIME_MIN); return KISS_CLIENT_SET;
    case KISS_TXTAIL:
    case KISS_FULLDUPLEX:
    case KISS_SETHARDWARE: return KISS_CLIENT_IGNORED;
    default: return KISS_CLIENT_UNKNOWN;
    }
}

uint16_t kiss_start_flags(uint8_t txdelay)
{
    unsigned flags = (unsigned(txdelay) * 3 + 1) / 2;
    return uint16_t(flags ? flags : 1);
}

namespace {

// A message's text with the count of those held before it.
std::string with_count(const std::string &text, uint32_t others)
{
    return others ? text + " (and " + std::to_string(others) + " more like it)" : text;
}

} // namespace

std::string kiss_notice(kiss_notices *n, kiss_notice_kind kind, const std::string &text, uint64_t now_ns)
{
    kiss_notice_state &k = n->kind[kind];
    if (k.written && now_ns - k.written_ns < KISS_NOTICE_INTERVAL_NS) {
        ++k.held;
        k.latest = text;
        return "";
    }
    std::string line = with_count(text, k.held);
    k.written = true;
    k.written_ns = now_ns;
    k.held = 0;
    k.latest.clear();
    return line;
}

std::vector<std::string> kiss_notices_due(kiss_notices *n, uint64_t now_ns, bool all)
{
    std::vector<std::string> lines;
    for (kiss_notice_state &k : n->kind) {
        if (k.held == 0 || (!all && now_ns - k.written_ns < KISS_NOTICE_INTERVAL_NS))
            continue;
        lines.push_back(with_count(k.latest, k.held - 1));
        k.written_ns = now_ns;
        k.held = 0;
        k.latest.clear();
    }
    return lines;
}
