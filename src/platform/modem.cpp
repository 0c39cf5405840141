// Choosing, opening and closing the modem backend.
#include "platform/modem.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include "config/cfg_file.h"
#include "platform/host.h"
#include "platform/hw_ports.h"
#include "platform/kiss_link.h"
#include "platform/ports.h"
#include "platform/sim_channel.h"
#include "platform/terminal.h"

namespace {

enum class modem_kind { NONE, SIM, PORTS, KISS };
modem_kind opened = modem_kind::NONE;
uint64_t idle_waits = 0;

// Longest idle wait on the simulated channel: another station keying ends it
// at once, so only keys wait this long.
constexpr int SIM_IDLE_WAIT_MS = 10;

// What `realtime = yes` could not get, for the start-up notice.
std::string realtime_refused;

// Priority within the real-time class: above every ordinary process, well
// below the kernel's own real-time threads.
constexpr int REALTIME_PRIORITY = 10;

// On real ports the receiver and transmitter time the line by busy waiting;
// a processor of its own, memory that is never paged out and a real-time
// class keep other processes and page faults from stalling a key-up. Each
// part the system refuses is named; the program runs on without it.
void enter_realtime()
{
    std::string refused;
    auto refuse = [&](const char *what, int err) {
        refused += (refused.empty() ? "" : "; ") + std::string(what) + ": " + std::strerror(err);
    };
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        int last = -1;
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &allowed))
                last = c;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(last, &one);
        if (last < 0 || sched_setaffinity(0, sizeof one, &one) != 0)
            refuse("one processor", errno);
    } else {
        refuse("one processor", errno);
    }
    // Future allocations are locked too only where the limit allows them
    // all; otherwise a locked-memory limit would make them fail later.
    struct rlimit lim;
    bool unlimited = geteuid() == 0 || (getrlimit(RLIMIT_MEMLOCK, &lim) == 0 && lim.rlim_cur == RLIM_INFINITY);
    if (mlockall(unlimited ? MCL_CURRENT | MCL_FUTURE : MCL_CURRENT) != 0)
        refuse("locked memory", errno);
    struct sched_param param = {};
    param.sched_priority = REALTIME_PRIORITY;
    if (sched_setscheduler(0, SCHED_FIFO, &param) != 0)
        refuse("real-time scheduling", errno);
    realtime_refused = refused;
}

// While a receiving or transmitting station sleeps on the simulated channel,
// the screen catches up with what the poll has drawn.
void refresh_while_resting() { terminal_refresh(false); }

// With a TNC as the modem the modem ports are quiet: carrier detect reads
// inactive at the configured polarity, everything else 0, writes go nowhere.
int quiet_read(uint16_t port, uint8_t *value)
{
    if (port != cfg.tx_port && port != cfg.ptt_port && port != cfg.rx_port && port != cfg.cd_port)
        return 0;
    *value = port == cfg.cd_port && !cfg.cd_active_high ? cfg.cd_bit : 0;
    return 1;
}

int quiet_write(uint16_t port, uint8_t)
{
    return port == cfg.tx_port || port == cfg.ptt_port || port == cfg.rx_port || port == cfg.cd_port;
}

const port_backend quiet_ports = {quiet_read, quiet_write, nullptr};

} // namespace

int host_open_modem(std::string &error)
{
    host_close_modem();
    if (host.modem == "ports") {
        if (!hw_ports_open(&hw_system_devices, error))
            return 0;
        set_port_backend(hw_ports_backend());
        opened = modem_kind::PORTS;
        realtime_refused.clear();
        if (host.realtime)
            enter_realtime();
        return 1;
    }
    if (host.modem == "kiss") {
        if (!kiss_link_open(host.kiss_at, error))
            return 0;
        set_port_backend(&quiet_ports);
        opened = modem_kind::KISS;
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
    else if (opened == modem_kind::KISS)
        kiss_link_close();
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
    if (!text.empty())
        text = "No device for " + text;
    if (!realtime_refused.empty())
        text += (text.empty() ? "" : "\n") + std::string("Real-time operation refused (") + realtime_refused +
                "); running without it";
    return text;
}

bool host_modem_kiss() { return opened == modem_kind::KISS; }

bool host_modem_replays() { return opened == modem_kind::SIM; }

std::string host_modem_take_notice() { return opened == modem_kind::SIM ? sim_channel_take_notice() : ""; }

uint64_t host_modem_idle_waits() { return idle_waits; }

void host_modem_idle_wait(int max_ms)
{
    ++idle_waits;
    if (opened == modem_kind::SIM) {
        sim_channel_wait(max_ms < SIM_IDLE_WAIT_MS ? SIM_IDLE_WAIT_MS : max_ms);
        return;
    }
    if (opened == modem_kind::KISS) {
        kiss_link_wait(max_ms < SIM_IDLE_WAIT_MS ? SIM_IDLE_WAIT_MS : max_ms);
        return;
    }
    if (max_ms <= 0)
        return;
    struct timespec ts = {max_ms / 1000, long(max_ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}
