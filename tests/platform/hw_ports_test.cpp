// The `ports` backend through a fake device interface: register mapping,
// modem-line bits, read-modify-write, unmapped addresses and failures.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/ppdev.h>
#include <map>
#include <string>
#include <sys/ioctl.h>
#include <gtest/gtest.h>

#include "config/cfg_file.h"
#include "phys/timer.h"
#include "platform/host.h"
#include "platform/hw_ports.h"
#include "platform/ports.h"

namespace {

// One fake device: parallel registers and serial modem lines.
struct fake_device {
    std::string path;
    int flags = 0;
    // Set by PPCLAIM and cleared by PPRELEASE, so a device closed without a release still shows
    // it.
    bool claimed = false;
    // A closed device stays in the map for the tests to inspect, but device_at passes over it.
    bool closed = false;
    uint8_t data = 0, status = 0, control = 0;
    int lines = 0;
};

// Keyed by descriptor. Inserting into a std::map leaves references to other elements valid, so a
// test may hold a fake_device & until the map is cleared.
std::map<int, fake_device> devices;
// Counts on across tests, so a stale descriptor from an earlier test does not match a new device.
int next_fd = 10;
bool refuse_claim = false;

int fake_open(const char *path, int flags)
{
    if (std::strcmp(path, "/dev/missing") == 0) {
        errno = ENOENT;
        return -1;
    }
    int fd = next_fd++;
    devices[fd].path = path;
    devices[fd].flags = flags;
    return fd;
}

// An unlisted request fails with EINVAL and an unknown descriptor makes at() throw, so a backend
// that uses either shows up in the tests.
int fake_ioctl(int fd, unsigned long request, void *arg)
{
    fake_device &d = devices.at(fd);
    auto *b = static_cast<unsigned char *>(arg);
    switch (request) {
    case PPCLAIM:
        if (refuse_claim) {
            errno = EBUSY;
            return -1;
        }
        d.claimed = true;
        return 0;
    case PPRELEASE: d.claimed = false; return 0;
    case PPRDATA: *b = d.data; return 0;
    case PPWDATA: d.data = *b; return 0;
    case PPRSTATUS: *b = d.status; return 0;
    case PPRCONTROL: *b = d.control; return 0;
    case PPWCONTROL: d.control = *b; return 0;
    case TIOCMGET: *static_cast<int *>(arg) = d.lines; return 0;
    // The whole set is replaced, as on a real tty: a backend that passed only the line it wants to
    // change would drop the others.
    case TIOCMSET: d.lines = *static_cast<int *>(arg); return 0;
    default: errno = EINVAL; return -1;
    }
}

void fake_close(int fd) { devices.at(fd).closed = true; }

const hw_device_interface fake_devices = {fake_open, fake_ioctl, fake_close};

fake_device &device_at(const std::string &path)
{
    for (auto &[fd, d] : devices)
        if (d.path == path && !d.closed)
            return d;
    throw std::runtime_error("no device " + path);
}

struct HwPorts : ::testing::Test {
    void SetUp() override
    {
        devices.clear();
        refuse_claim = false;
        // host and cfg are globals shared by the tests, so both go back to their defaults before
        // the two devices are named.
        host = host_settings();
        reset_config_record();
        apply_default_config(cfg);
        // Index 0 is lpt1 at 378h and index 1 is com2 at 2F8h. lpt2 and com1 stay unset, which the
        // test of unmapped addresses relies on.
        host.lpt[0] = "/dev/parport0";
        host.com[1] = "/dev/ttyS1";
        std::string error;
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs without its
        // devices.
        ASSERT_EQ(hw_ports_open(&fake_devices, error), 1) << error;
        set_port_backend(hw_ports_backend());
    }
    void TearDown() override
    {
        // Detached before the devices close, so that no port access goes to a closed descriptor.
        set_port_backend(nullptr);
        hw_ports_close();
    }
};

TEST_F(HwPorts, ParallelRegistersMapToPpdev)
{
    fake_device &lpt = device_at("/dev/parport0");
    EXPECT_TRUE(lpt.claimed);
    // Status and control get different values, and data is still 0, so a mix-up of registers would
    // show in the reads below.
    lpt.status = 0x5A;
    lpt.control = 0x0C;
    EXPECT_EQ(inportb(0x379), 0x5A);
    EXPECT_EQ(inportb(0x37A), 0x0C);
    outportb(0x378, 0xA5);
    EXPECT_EQ(lpt.data, 0xA5);
    EXPECT_EQ(inportb(0x378), 0xA5);
    outportb(0x37A, 0x03);
    EXPECT_EQ(lpt.control, 0x03);
    outportb(0x379, 0x00);  // the status register cannot be written
    EXPECT_EQ(lpt.status, 0x5A);
}

TEST_F(HwPorts, SerialModemLines)
{
    fake_device &com = device_at("/dev/ttyS1");
    EXPECT_TRUE(com.flags & O_NOCTTY);
    struct row {
        const char *name;
        int lines;
        uint8_t msr;
    } rows[] = {
        {"none", 0, 0x00},
        {"CTS", TIOCM_CTS, 0x10},
        {"DSR", TIOCM_DSR, 0x20},
        {"RI", TIOCM_RNG, 0x40},
        {"DCD", TIOCM_CAR, 0x80},
        {"all", TIOCM_CTS | TIOCM_DSR | TIOCM_RNG | TIOCM_CAR | TIOCM_DTR, 0xF0},
    };
    for (const row &r : rows) {
        com.lines = r.lines;
        // 2F8h + 6 is the modem status register, with the four inputs in its upper half: 10h + 20h
        // + 40h + 80h = F0h. DTR is an output, so it adds nothing to the last row.
        EXPECT_EQ(inportb(0x2F8 + 6), r.msr) << r.name;
    }
    // Modem control: DTR and RTS follow bits 0 and 1; other lines and the
    // register's other bits are kept.
    com.lines = TIOCM_CAR;
    outportb(0x2F8 + 4, 0x09);  // DTR and OUT2
    EXPECT_EQ(com.lines, TIOCM_CAR | TIOCM_DTR);
    // The device's lines hold no OUT2, so bit 08h can come back only if the backend remembers what
    // was written.
    EXPECT_EQ(inportb(0x2F8 + 4), 0x09);
    outportb(0x2F8 + 4, uint8_t(inportb(0x2F8 + 4) | 0x02));
    EXPECT_EQ(com.lines, TIOCM_CAR | TIOCM_DTR | TIOCM_RTS);
    // The register goes 09h | 02h = 0Bh, which raises RTS, then 0Bh & ~01h = 0Ah, which drops DTR
    // and keeps RTS and OUT2.
    outportb(0x2F8 + 4, uint8_t(inportb(0x2F8 + 4) & ~0x01));
    EXPECT_EQ(com.lines, TIOCM_CAR | TIOCM_RTS);
    EXPECT_EQ(inportb(0x2F8 + 4), 0x0A);
}

TEST_F(HwPorts, ModemBitsThroughTheTimingPrimitives)
{
    // PTT on the serial port's RTS, carrier on its DCD, both polarities.
    fake_device &com = device_at("/dev/ttyS1");
    // 2FCh is 2F8h + 4, modem control; 2FEh is 2F8h + 6, modem status.
    cfg.ptt_port = 0x2FC;
    cfg.ptt_bit = 0x02;
    cfg.cd_port = 0x2FE;
    cfg.cd_bit = 0x80;
    for (int active_high : {0, 1}) {
        cfg.ptt_active_high = uint16_t(active_high);
        cfg.cd_active_high = uint16_t(active_high);
        // DTR is up beforehand to show that keying changes RTS alone.
        com.lines = TIOCM_DTR;
        tx_key(0, 1);
        // Active high raises RTS to key; active low clears it to key and raises it to unkey.
        EXPECT_EQ((com.lines & TIOCM_RTS) != 0, active_high == 1) << active_high;
        EXPECT_TRUE(com.lines & TIOCM_DTR);
        tx_key(0, 0);
        EXPECT_EQ((com.lines & TIOCM_RTS) != 0, active_high == 0) << active_high;
        com.lines = TIOCM_CAR;
        // With DCD up the bit reads 1, which means carrier only when active high, so the expected
        // result equals active_high. With DCD down it is the reverse.
        EXPECT_EQ(receive_carrier_present(), active_high) << active_high;
        com.lines = 0;
        EXPECT_EQ(receive_carrier_present(), 1 - active_high) << active_high;
    }
}

TEST_F(HwPorts, AddressesWithoutDeviceAndTheStartUpList)
{
    EXPECT_EQ(inportb(0x278), 0xFF);  // lpt2 not configured
    EXPECT_EQ(inportb(0x3FE), 0xFF);  // com1 not configured
    EXPECT_EQ(inportb(0x2F8 + 5), 0xFF);  // a com2 register not served
    outportb(0x278, 0x00);
    // The ports of the default configuration are all served, and reading or writing other
    // addresses adds nothing to the list.
    EXPECT_TRUE(hw_ports_unmapped().empty());
    cfg.rx_port = 0x279;
    cfg.init_port = 0x3FC;
    // 279h belongs to lpt2 and 3FCh to com1, neither of which has a device. The vectors compare
    // element by element, so the order counts too.
    std::vector<std::string> expected = {"rx_port 279h", "init_port 3FCh"};
    EXPECT_EQ(hw_ports_unmapped(), expected);
}

TEST(HwPortsOpen, FailuresNameTheDeviceAndCloseTheRest)
{
    devices.clear();
    host = host_settings();
    host.lpt[0] = "/dev/parport0";
    host.com[0] = "/dev/missing";
    std::string error;
    EXPECT_EQ(hw_ports_open(&fake_devices, error), 0);
    EXPECT_NE(error.find("com1"), std::string::npos) << error;
    EXPECT_NE(error.find("/dev/missing"), std::string::npos) << error;
    // fake_open makes no entry for the missing path, so this looks at the parallel port: if it was
    // opened, it must be released and closed again.
    for (auto &[fd, d] : devices)
        EXPECT_TRUE(d.closed && !d.claimed) << d.path;

    devices.clear();
    // Without com1 the refused claim is the only thing left that can fail.
    host.com[0].clear();
    refuse_claim = true;
    EXPECT_EQ(hw_ports_open(&fake_devices, error), 0);
    EXPECT_NE(error.find("cannot claim /dev/parport0"), std::string::npos) << error;
    // The flag is global and this test has no fixture to reset it afterwards.
    refuse_claim = false;
}

} // namespace
