// Real modem hardware: the `ports` modem backend.
//
// The PC port addresses of the parallel and serial ports map to the devices
// the host settings name for them (lpt1..3, com1..4). Parallel ports go
// through ppdev (base+0 data, +1 status, +2 control); serial ports through
// the modem-control ioctls (base+4 modem control: bit 0 DTR, bit 1 RTS;
// base+6 modem status: bit 4 CTS, bit 5 DSR, bit 6 RI, bit 7 DCD). An
// address with no device reads 0xFF and ignores writes. The devices are
// reached through an interface of function pointers so that tests can
// stand in for the hardware.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ports.h"

// How the backend reaches a device.
struct hw_device_interface {
    // Returns a descriptor, or -1 with errno set.
    int (*open)(const char *path, int flags);
    // Returns 0, or -1 with errno set.
    int (*ioctl)(int fd, unsigned long request, void *arg);
    void (*close)(int fd);
};

// The real devices (open, ioctl and close of the system).
extern const hw_device_interface hw_system_devices;

constexpr int HW_LPT_PORTS = 3;
constexpr int HW_COM_PORTS = 4;
extern const uint16_t hw_lpt_base[HW_LPT_PORTS];
extern const uint16_t hw_com_base[HW_COM_PORTS];

// Opens every device named in host.lpt / host.com (claiming the parallel
// ones) through `devices`. 0 with `error` naming the device when one cannot
// be opened or claimed; nothing stays open then.
int hw_ports_open(const hw_device_interface *devices, std::string &error);
// Releases and closes the devices.
void hw_ports_close();
const port_backend *hw_ports_backend();

// Port access as the backend answers it (also when no device is behind).
uint8_t hw_ports_read(uint16_t port);
void hw_ports_write(uint16_t port, uint8_t value);

// The configured modem ports (tx, ptt, rx, cd, and init when not 0) that no
// device serves, as "tx_port 378h".
std::vector<std::string> hw_ports_unmapped();
