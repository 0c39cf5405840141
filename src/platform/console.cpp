// Direct console output.
#include "platform/console.h"

#include <cstdio>

namespace {
std::string recorded;
bool terminal_active = false;
}

void console_puts(const char *text)
{
    recorded += text;
    // Keeps only the newest 4096 bytes; a record grown to 5000 loses its first 904.
    if (recorded.size() > 4096)
        recorded.erase(0, recorded.size() - 4096);
    if (!terminal_active) {
        std::fputs(text, stderr);
        std::fflush(stderr);
    }
}

// Refers to the live buffer, so later output or a clear shows through a kept reference.
const std::string &console_output() { return recorded; }
void console_clear() { recorded.clear(); }
void console_set_terminal_active(bool active) { terminal_active = active; }
