// Signal handlers that only set a flag.
#include "platform/signals.h"

#include <csignal>
#include <cstdlib>

namespace {

volatile std::sig_atomic_t stop_signal = 0;

void on_stop_signal(int sig) { stop_signal = sig; }

} // namespace

void host_install_signal_handlers()
{
    struct sigaction sa = {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    struct sigaction ign = {};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    sigaction(SIGINT, &ign, nullptr);
    sigaction(SIGQUIT, &ign, nullptr);
    sigaction(SIGPIPE, &ign, nullptr);
}

bool host_stop_requested() { return stop_signal != 0; }
int host_stop_signal() { return stop_signal; }
void host_forget_stop_request() { stop_signal = 0; }

namespace {
void (*stop_handler)() = nullptr;
}

void host_set_stop_handler(void (*handler)()) { stop_handler = handler; }

void host_check_stop()
{
    if (!stop_signal)
        return;
    if (stop_handler)
        stop_handler();
    std::exit(0);
}
