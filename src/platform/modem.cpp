// Choosing, opening and closing the modem backend.
#include "platform/modem.h"

#include <ctime>

#include "platform/host.h"
#include "platform/hw_ports.h"
#include "platform/ports.h"
#include "platform/sim_channel.h"
#include "platform/terminal.h"

namespace {

enum class modem_kind { NONE, SIM, PORTS };
modem_kind opened = modem_kind::NONE;
uint64_t idle_waits = 0;

// Longest idle wait on the simulated channel: another station keying ends it
// at once, so only keys wait this long.
constexpr int SIM_IDLE_WAIT_MS = 10;

// While a receiving or transmitting station sleeps on the simulated channel,
// the screen catches up with what the poll has drawn.
void refresh_while_resting() { terminal_refresh(false); }

} // namespace

int host_open_modem(std::string &error)
{
    host_close_modem();
    if (host.modem == "ports") {
        if (!hw_ports_open(&hw_system_devices, error))
            return 0;
        set_port_backend(hw_ports_backend());
        opened = modem_kind::PORTS;
        return 1;
    }
    if (!sim_channel_open(host.channel, error))
        return 0;
    set_port_backend(sim_channel_backend());
    sim_set_rest_hook(refresh_while_resting);
    opened = modem_kind::SIM;
    return 1;
}

void host_close_modem()
{
    if (opened == modem_kind::NONE)
        return;
    set_port_backend(nullptr);
    if (opened == modem_kind::SIM) {
        sim_set_rest_hook(nullptr);
        sim_channel_close();
    }
    else
        hw_ports_close();
    opened = modem_kind::NONE;
}

std::string host_modem_notice()
{
    if (opened != modem_kind::PORTS)
        return "";
    std::string text;
    for (const std::string &p : hw_ports_unmapped())
        text += (text.empty() ? "" : ", ") + p;
    return text.empty() ? "" : "No device for " + text;
}

bool host_modem_replays() { return opened == modem_kind::SIM; }

uint64_t host_modem_idle_waits() { return idle_waits; }

void host_modem_idle_wait(int max_ms)
{
    ++idle_waits;
    if (opened == modem_kind::SIM) {
        sim_channel_wait(max_ms < SIM_IDLE_WAIT_MS ? SIM_IDLE_WAIT_MS : max_ms);
        return;
    }
    if (max_ms <= 0)
        return;
    struct timespec ts = {max_ms / 1000, long(max_ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}
