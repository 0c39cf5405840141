// Real modem hardware behind the PC port addresses.
#include "platform/hw_ports.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "config/cfg_file.h"
#include "platform/host.h"

// Answers reads and writes of PC port addresses with ioctls on parallel and serial devices.
// hw_ports_open fills `lpt_fd` and `com_fd` from the host settings; each access then goes through
// target_of, which decodes the address, and fd_of, which finds the descriptor. A descriptor of -1
// means no device, and such a port reads 0xFF and drops writes. Device calls go through `devices`,
// the table given to hw_ports_open.
const uint16_t hw_lpt_base[HW_LPT_PORTS] = {0x378, 0x278, 0x3BC};
const uint16_t hw_com_base[HW_COM_PORTS] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};

namespace {

// The system's open and ioctl take variable arguments, so their addresses do not fit the function
// pointers of hw_device_interface; these wrappers have the fixed signatures.
int system_open(const char *path, int flags) { return ::open(path, flags); }
int system_ioctl(int fd, unsigned long request, void *arg) { return ::ioctl(fd, request, arg); }
void system_close(int fd) { ::close(fd); }

// Modem-control register bits and their modem lines.
constexpr uint8_t MCR_DTR = 0x01;
constexpr uint8_t MCR_RTS = 0x02;
constexpr uint8_t MSR_CTS = 0x10;
constexpr uint8_t MSR_DSR = 0x20;
constexpr uint8_t MSR_RI = 0x40;
constexpr uint8_t MSR_DCD = 0x80;

// Offsets from a port's base address.
constexpr uint16_t LPT_DATA = 0, LPT_STATUS = 1, LPT_CONTROL = 2;
constexpr uint16_t COM_MCR = 4, COM_MSR = 6;

// Only the pointer is kept, and it stays set after hw_ports_close, so the table must outlive its
// use here.
const hw_device_interface *devices = nullptr;
int lpt_fd[HW_LPT_PORTS] = {-1, -1, -1};
int com_fd[HW_COM_PORTS] = {-1, -1, -1, -1};
// MCR bits the modem lines do not carry (OUT1, OUT2, loop) read back as written.
uint8_t com_mcr_rest[HW_COM_PORTS] = {};

// Which device and register an address names: kind 'L' or 'C', or 0.
struct port_target {
    char kind;
    int index;
    uint16_t offset;
};

port_target target_of(uint16_t port)
{
    // A parallel port answers on three addresses in a row: 0x379 gives {'L', 0, 1}. A serial port
    // answers on two registers only: 0x3FC gives {'C', 0, 4}, but 0x3F8 itself names nothing.
    for (int i = 0; i < HW_LPT_PORTS; ++i)
        if (port >= hw_lpt_base[i] && port <= hw_lpt_base[i] + LPT_CONTROL)
            return {'L', i, uint16_t(port - hw_lpt_base[i])};
    for (int i = 0; i < HW_COM_PORTS; ++i)
        if (port == hw_com_base[i] + COM_MCR || port == hw_com_base[i] + COM_MSR)
            return {'C', i, uint16_t(port - hw_com_base[i])};
    return {0, 0, 0};
}

int fd_of(const port_target &t)
{
    if (t.kind == 'L')
        return lpt_fd[t.index];
    if (t.kind == 'C')
        return com_fd[t.index];
    return -1;
}

int lpt_read(int fd, uint16_t offset, uint8_t *value)
{
    unsigned char b = 0;
    // target_of lets only offsets 0 to 2 through, so the last choice is always the control
    // register.
    unsigned long req = offset == LPT_DATA ? PPRDATA : offset == LPT_STATUS ? PPRSTATUS : PPRCONTROL;
    if (devices->ioctl(fd, req, &b) != 0)
        return 0;
    *value = b;
    return 1;
}

int com_read(int i, uint16_t offset, uint8_t *value)
{
    // One TIOCMGET returns outputs and inputs together; the offset decides which are translated.
    // After a write of 0x0B to modem control, the remembered rest is 0x08, and DTR and RTS add
    // 0x01 and 0x02 as the lines now stand. In the modem status value the low four bits stay 0.
    int lines = 0;
    if (devices->ioctl(com_fd[i], TIOCMGET, &lines) != 0)
        return 0;
    uint8_t v = 0;
    if (offset == COM_MCR) {
        v = com_mcr_rest[i];
        if (lines & TIOCM_DTR)
            v |= MCR_DTR;
        if (lines & TIOCM_RTS)
            v |= MCR_RTS;
    } else {
        if (lines & TIOCM_CTS)
            v |= MSR_CTS;
        if (lines & TIOCM_DSR)
            v |= MSR_DSR;
        if (lines & TIOCM_RNG)
            v |= MSR_RI;
        if (lines & TIOCM_CAR)
            v |= MSR_DCD;
    }
    *value = v;
    return 1;
}

void com_write_mcr(int i, uint8_t value)
{
    // TIOCMSET sets all lines at once, so the current ones are read first and only DTR and RTS
    // changed. If that read fails the write is dropped whole, and the remembered bits stay as they
    // were. Writing 0x09 raises DTR, lowers RTS and keeps 0x08 in `com_mcr_rest`.
    int lines = 0;
    if (devices->ioctl(com_fd[i], TIOCMGET, &lines) != 0)
        return;
    lines = (value & MCR_DTR) ? lines | TIOCM_DTR : lines & ~TIOCM_DTR;
    lines = (value & MCR_RTS) ? lines | TIOCM_RTS : lines & ~TIOCM_RTS;
    com_mcr_rest[i] = uint8_t(value & ~(MCR_DTR | MCR_RTS));
    devices->ioctl(com_fd[i], TIOCMSET, &lines);
}

// Reports success even for a port without a device, because 0xFF is then the answer.
int backend_read(uint16_t port, uint8_t *value)
{
    *value = hw_ports_read(port);
    return 1;
}

int backend_write(uint16_t port, uint8_t value)
{
    hw_ports_write(port, value);
    return 1;
}

const port_backend backend = {backend_read, backend_write};

std::string hex_port(uint16_t port)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%Xh", unsigned(port));
    return buf;
}

} // namespace

const hw_device_interface hw_system_devices = {system_open, system_ioctl, system_close};

int hw_ports_open(const hw_device_interface *devs, std::string &error)
{
    // Must come before `devices` changes: descriptors still open belong to the old table and have
    // to be closed through it.
    hw_ports_close();
    devices = devs;
    for (int i = 0; i < HW_LPT_PORTS; ++i) {
        const std::string &path = host.lpt[i];
        if (path.empty())
            continue;
        int fd = devices->open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            // The text is built before hw_ports_close, whose own calls could overwrite errno.
            error = "lpt" + std::to_string(i + 1) + ": cannot open " + path + ": " + std::strerror(errno);
            hw_ports_close();
            return 0;
        }
        // ppdev refuses register access until the port is claimed. The descriptor enters `lpt_fd`
        // only after that, so on failure it is closed here by hand, and hw_ports_close never
        // releases a port that was not claimed.
        if (devices->ioctl(fd, PPCLAIM, nullptr) != 0) {
            error = "lpt" + std::to_string(i + 1) + ": cannot claim " + path + ": " + std::strerror(errno);
            devices->close(fd);
            hw_ports_close();
            return 0;
        }
        lpt_fd[i] = fd;
    }
    for (int i = 0; i < HW_COM_PORTS; ++i) {
        const std::string &path = host.com[i];
        if (path.empty())
            continue;
        // O_NONBLOCK keeps the open from waiting for carrier, and O_NOCTTY keeps the line from
        // becoming the controlling terminal.
        int fd = devices->open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            error = "com" + std::to_string(i + 1) + ": cannot open " + path + ": " + std::strerror(errno);
            hw_ports_close();
            return 0;
        }
        com_fd[i] = fd;
        com_mcr_rest[i] = 0;
    }
    return 1;
}

void hw_ports_close()
{
    // Nothing was ever opened, so there is no table to call through.
    if (!devices)
        return;
    for (int &fd : lpt_fd) {
        if (fd >= 0) {
            devices->ioctl(fd, PPRELEASE, nullptr);
            devices->close(fd);
        }
        // Resetting to -1 makes a second close harmless and turns later accesses into those of a
        // port without a device.
        fd = -1;
    }
    for (int &fd : com_fd) {
        if (fd >= 0)
            devices->close(fd);
        fd = -1;
    }
}

const port_backend *hw_ports_backend() { return &backend; }

uint8_t hw_ports_read(uint16_t port)
{
    port_target t = target_of(port);
    int fd = fd_of(t);
    if (fd < 0)
        return 0xFF;
    uint8_t value = 0xFF;
    if (t.kind == 'L' && lpt_read(fd, t.offset, &value))
        return value;
    if (t.kind == 'C' && com_read(t.index, t.offset, &value))
        return value;
    return 0xFF;
}

void hw_ports_write(uint16_t port, uint8_t value)
{
    port_target t = target_of(port);
    int fd = fd_of(t);
    if (fd < 0)
        return;
    // Writes to the status registers, parallel or serial, match no branch and are ignored.
    if (t.kind == 'L') {
        unsigned char b = value;
        if (t.offset == LPT_DATA)
            devices->ioctl(fd, PPWDATA, &b);
        else if (t.offset == LPT_CONTROL)
            devices->ioctl(fd, PPWCONTROL, &b);
    } else if (t.offset == COM_MCR) {
        com_write_mcr(t.index, value);
    }
}

std::vector<std::string> hw_ports_unmapped()
{
    struct named_port {
        const char *name;
        uint16_t port;
    };
    // Judged by the open descriptors, so call this after hw_ports_open; before it, every
    // configured port would be listed.
    const named_port ports[] = {
        {"tx_port", cfg.tx_port},
        {"ptt_port", cfg.ptt_port},
        {"rx_port", cfg.rx_port},
        {"cd_port", cfg.cd_port},
        {"init_port", cfg.init_port},
    };
    std::vector<std::string> out;
    for (const named_port &p : ports) {
        // Zero is a valid "none" for init_port only; another port left at 0 is reported, as in
        // "tx_port 0h".
        if (p.port == 0 && std::strcmp(p.name, "init_port") == 0)
            continue;
        if (fd_of(target_of(p.port)) < 0)
            out.push_back(std::string(p.name) + " " + hex_port(p.port));
    }
    return out;
}
