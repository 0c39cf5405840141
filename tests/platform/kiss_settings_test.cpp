// VELMORIX.INI keys of a KISS TNC: `modem = kiss`, `kiss` and `kiss_port`.
#include "platform/host.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

// Writes small settings files and checks how load_host_settings takes the KISS keys. A table first
// pairs each text with its exact error, or with none when it is accepted. Three more files are
// then loaded in turn from the same path and read back through the global host, so the later ones
// also show what a load does with values left by the one before.
TEST(KissSettings, EndpointsPortsAndTheirErrors)
{
    scratch_dir dir;
    std::string path = dir.file("VELMORIX.INI");
    struct row {
        std::string text;
        std::string error;  // after the path; "" when accepted
    } rows[] = {
        {"modem = kiss\nkiss = tcp:127.0.0.1:8001\n", ""},
        {"modem = kiss\nkiss = tcp:tnc.local:8001\nkiss_port = 15\n", ""},
        {"modem = kiss\nkiss = tcp:[::1]:8001\n", ""},
        {"modem = kiss\nkiss = serial:/dev/ttyUSB0\n", ""},
        {"modem = kiss\nkiss = serial:/dev/ttyS0:38400\nkiss_port = 0\n", ""},
        {"modem = kiss\n", ": modem = kiss needs a kiss = tcp:HOST:PORT or kiss = serial:DEVICE[:BAUD] line"},
        {"kiss = udp:1.2.3.4:1\n", ":1: kiss: must be tcp:HOST:PORT or serial:DEVICE[:BAUD]"},
        {"kiss = tcp:8001\n", ":1: kiss: must be tcp:HOST:PORT"},
        {"kiss = tcp:host:0\n", ":1: kiss: port must be 1 to 65535"},
        {"kiss = tcp:host:65536\n", ":1: kiss: port must be 1 to 65535"},
        {"kiss = tcp:host:\n", ":1: kiss: port must be 1 to 65535"},
        {"kiss = serial:\n", ":1: kiss: must be serial:DEVICE[:BAUD]"},
        {"kiss = serial:/dev/ttyS0:fast\n", ":1: kiss: baud rate must be a number"},
        {"kiss = serial:/dev/ttyS0:9601\n",
         ":1: kiss: baud rate must be 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200 or 230400"},
        {"kiss_port = 16\n", ":1: kiss_port: must be 0 to 15"},
        {"kiss_port = -1\n", ":1: kiss_port: must be 0 to 15"},
        {"kiss_port = one\n", ":1: kiss_port: must be 0 to 15"},
        {"modem = tnc\n", ":1: modem: must be sim, ports or kiss"},
    };
    // An error tied to a line carries \":1:\", but a kiss line that is absent has no number to
    // give, so that text follows the path directly. The rows without modem = kiss show that a bad
    // value is refused whichever modem is chosen.
    for (const row &r : rows) {
        write_file_text(path, r.text);
        std::string error;
        EXPECT_EQ(load_host_settings(path, error), r.error.empty() ? 1 : 0) << r.text;
        EXPECT_EQ(error, r.error.empty() ? "" : path + r.error) << r.text;
    }

    write_file_text(path, "modem = kiss\nkiss = serial:/dev/ttyS1:115200\nkiss_port = 3\n");
    std::string error;
    ASSERT_EQ(load_host_settings(path, error), 1) << error;
    EXPECT_EQ(host.modem, "kiss");
    EXPECT_TRUE(host.kiss_at.serial);
    EXPECT_EQ(host.kiss_at.device, "/dev/ttyS1");
    EXPECT_EQ(host.kiss_at.baud, 115200u);
    EXPECT_EQ(host.kiss_port, 3);

    write_file_text(path, "modem = kiss\nkiss = tcp:[::1]:8001\n");
    ASSERT_EQ(load_host_settings(path, error), 1) << error;
    EXPECT_FALSE(host.kiss_at.serial);
    // The brackets keep the address's own colons apart from the one before the port: [::1]:8001
    // splits into ::1 and 8001.
    EXPECT_EQ(host.kiss_at.host, "::1");
    EXPECT_EQ(host.kiss_at.port, 8001);
    // The file before set 3 and this one has no kiss_port line, so 0 shows that the old value is
    // not kept.
    EXPECT_EQ(host.kiss_port, 0);
    write_file_text(path, "modem = kiss\nkiss = serial:/dev/ttyS1\n");
    ASSERT_EQ(load_host_settings(path, error), 1) << error;
    // Without a :BAUD part the rate is 9600, not the 115200 loaded earlier.
    EXPECT_EQ(host.kiss_at.baud, 9600u);
}
