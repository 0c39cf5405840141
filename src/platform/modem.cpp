// The modem backend: until the channel backends are in, no backend (every
// modem port reads 0xFF) and a plain sleep between frames.
#include "platform/modem.h"

#include <time.h>

int host_open_modem(std::string &) { return 1; }
void host_close_modem() {}
std::string host_modem_notice() { return ""; }

void host_modem_idle_wait(int max_ms)
{
    struct timespec ts = {0, long(max_ms) * 1000000L};
    nanosleep(&ts, nullptr);
}
