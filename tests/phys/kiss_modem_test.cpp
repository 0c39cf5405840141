// The KISS TNC as the modem: the settings it is given, frames both ways
// over a TCP stream of the test's own, a TNC that cannot be reached, a
// serial line that hangs up, and frames held while the TNC is reckoned busy
// or kept when the link drops under them.
#include "phys/kiss_modem.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "config/cfg_file.h"
#include "phys/kiss.h"
#include "phys/timer.h"
#include "platform/kiss_link.h"
#include "phys/phys_rx.h"
#include "phys/phys_tx.h"
#include "phys/tx_queue.h"
#include "platform/clock.h"
#include "platform/host.h"
#include "platform/modem.h"

TEST(KissModem, TxDelayIsTheOpeningFlagsRoundedUpToTenMilliseconds)
{
    struct row {
        uint16_t flags;
        uint8_t units;
    } rows[] = {{0, 0}, {1, 1}, {2, 2}, {3, 2}, {4, 3}, {15, 10}, {16, 11}, {50, 34}, {382, 255}, {500, 255}};
    for (const row &r : rows)
        EXPECT_EQ(kiss_txdelay_for_flags(r.flags), r.units) << r.flags;
}

namespace {

// A listening loopback socket on a free port.
int listener(uint16_t *port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    ::listen(fd, 1);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    *port = ntohs(a.sin_port);
    return fd;
}

std::string read_some(int fd, size_t want)
{
    std::string got;
    timeval tv = {2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[1024];
    while (got.size() < want) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        got.append(buf, size_t(n));
    }
    return got;
}

// Default settings with `start_flags` opening flags (the default when
// negative), then the station's KISS modem (TNC port `kiss_port`) opened on
// a TNC of the test's own at a free loopback port: the TNC's end of the
// connection in `*tnc`.
void open_on_own_tnc(int *tnc, int start_flags = -1, uint8_t kiss_port = 0)
{
    reset_config_record();
    apply_default_config(cfg);
    if (start_flags >= 0)
        cfg.tx_start_flags = uint16_t(start_flags);
    uint16_t port = 0;
    int lfd = listener(&port);
    host = host_settings();
    host.modem = "kiss";
    host.kiss_port = kiss_port;
    host.kiss_at.host = "127.0.0.1";
    host.kiss_at.port = port;
    std::string error;
    ASSERT_EQ(host_open_modem(error), 1) << error;
    *tnc = ::accept(lfd, nullptr, nullptr);
    ::close(lfd);
    ASSERT_GE(*tnc, 0);
}

} // namespace

TEST(KissModem, SettingsAtConnectThenQueuedFramesOnTheTncPort)
{
    int tnc = -1;
    ASSERT_NO_FATAL_FAILURE(open_on_own_tnc(&tnc, 30, 2));
    EXPECT_TRUE(host_modem_kiss());
    // Carrier detect reads inactive: the poll never starts the bit receiver.
    EXPECT_EQ(receive_carrier_present(), 0);

    EXPECT_FALSE(kiss_receive_frames());
    rx_frame *f = new_frame_buffer();
    ASSERT_NE(f, nullptr);
    const uint8_t body[] = {1, 2, KISS_FEND, 4};
    std::memcpy(f->bytes, body, sizeof body);
    f->n = sizeof body + 2;
    ASSERT_EQ(add_to_tx_queue(0, f), 1);
    // Frames wait a clock tick for others to join them.
    transmit_tx_queue_contents();
    EXPECT_EQ(tx_queue[0].count, 1);
    for (int i = 0; i < 100 && tx_queue[0].count != 0; ++i) {
        usleep(10000);
        transmit_tx_queue_contents();
    }
    EXPECT_EQ(tx_queue[0].count, 0);
    kiss_receive_frames();  // flushes what the TNC has yet to take

    const std::string expected = std::string("\xC0\x21\x14\xC0\xC0\x22\x5D\xC0\xC0\x23\x06\xC0", 12) +
                                 std::string("\xC0\x20\x01\x02\xDB\xDC\x04\xC0", 8);
    EXPECT_EQ(read_some(tnc, expected.size()), expected);
    ::close(tnc);
    host_close_modem();
}

TEST(KissModem, FramesQueuedWhileTheTncIsAwayStayQueued)
{
    int tnc = -1;
    ASSERT_NO_FATAL_FAILURE(open_on_own_tnc(&tnc));
    ::close(tnc);
    uint8_t buf[16];
    for (int i = 0; i < 50 && kiss_link_up(); ++i) {
        kiss_link_read(buf, sizeof buf);
        usleep(10000);
    }
    EXPECT_NE(kiss_link_take_notice().find(": connection lost (closed by the TNC); reconnecting"), std::string::npos);
    EXPECT_FALSE(kiss_link_up());
    rx_frame *f = new_frame_buffer();
    ASSERT_NE(f, nullptr);
    f->n = 10;
    ASSERT_EQ(add_to_tx_queue(0, f), 1);
    transmit_tx_queue_contents();
    usleep(80000);  // past the tick the frames gather for
    transmit_tx_queue_contents();
    EXPECT_EQ(tx_queue[0].count, 1);
    host_close_modem();
}

TEST(KissModem, ATncThatCannotBeReachedIsNamed)
{
    uint16_t port = 0;
    int lfd = listener(&port);
    ::close(lfd);  // nobody listens there now
    host = host_settings();
    host.modem = "kiss";
    host.kiss_at.host = "127.0.0.1";
    host.kiss_at.port = port;
    std::string error;
    EXPECT_EQ(host_open_modem(error), 0);
    EXPECT_EQ(error, "Cannot reach the KISS TNC tcp:127.0.0.1:" + std::to_string(port) + ": Connection refused");
    host.kiss_at = kiss_endpoint();
    host.kiss_at.serial = true;
    host.kiss_at.device = "/nonexistent/tty";
    EXPECT_EQ(host_open_modem(error), 0);
    EXPECT_EQ(error, "Cannot open the KISS TNC serial:/nonexistent/tty:9600: No such file or directory");
}

TEST(KissModem, ASerialLineThatHangsUpGoesDown)
{
    // The TNC on a pty: once its side closes, reads of the line give 0 as
    // when nothing came, and only poll tells the hang-up.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    kiss_endpoint line;
    line.serial = true;
    line.device = ptsname(master);
    std::string error;
    ASSERT_EQ(kiss_link_open(line, error), 1) << error;
    uint8_t buf[16];
    EXPECT_EQ(kiss_link_read(buf, sizeof buf), 0u);
    EXPECT_TRUE(kiss_link_up());
    ::close(master);
    EXPECT_EQ(kiss_link_read(buf, sizeof buf), 0u);
    EXPECT_FALSE(kiss_link_up());
    EXPECT_NE(kiss_link_take_notice().find(": connection lost (the line hung up); reconnecting"), std::string::npos);
    kiss_link_close();
}

namespace {

// A frame of `n` bytes (check sequence included) queued for session 0.
void queue_frame(uint16_t n, uint8_t fill)
{
    rx_frame *f = new_frame_buffer();
    ASSERT_NE(f, nullptr);
    std::memset(f->bytes, fill, n);
    f->n = n;
    ASSERT_EQ(add_to_tx_queue(0, f), 1);
}

} // namespace

TEST(KissModem, FramesGatherForATickAndWaitWhileTheTncIsReckonedStillSending)
{
    // 50 flags, 7 frames of 270 bytes: 400 + 7 * 2160 + 7 * 8 bits at 1200 bit/s.
    EXPECT_EQ(kiss_air_time_ns(50, 7, 7 * 270), 12980000000ull);

    fake_clock_enable();
    int tnc = -1;
    ASSERT_NO_FATAL_FAILURE(open_on_own_tnc(&tnc, 30));

    // Frames queued within a clock tick go together.
    queue_frame(12, 0x11);
    transmit_tx_queue_contents();
    queue_frame(22, 0x22);
    transmit_tx_queue_contents();
    EXPECT_EQ(tx_queue[0].count, 2);
    fake_clock_advance_ticks(2);  // past the tick the frames gather for
    transmit_tx_queue_contents();
    EXPECT_EQ(tx_queue[0].count, 0);
    // The next frame waits until both are on the air, then goes at once.
    queue_frame(32, 0x33);
    transmit_tx_queue_contents();
    EXPECT_EQ(tx_queue[0].count, 1);
    fake_clock_advance_ns(kiss_air_time_ns(30, 2, 34) - 1);
    transmit_tx_queue_contents();
    EXPECT_EQ(tx_queue[0].count, 1);
    fake_clock_advance_ns(1);
    transmit_tx_queue_contents();
    EXPECT_EQ(tx_queue[0].count, 0);

    std::string frame1 = "\xC0" + std::string(1, '\0') + std::string(10, '\x11') + "\xC0";
    std::string frame2 = "\xC0" + std::string(1, '\0') + std::string(20, '\x22') + "\xC0";
    std::string frame3 = "\xC0" + std::string(1, '\0') + std::string(30, '\x33') + "\xC0";
    std::string expected = frame1 + frame2 + frame3;
    EXPECT_EQ(read_some(tnc, expected.size()), expected);
    ::close(tnc);
    host_close_modem();
    fake_clock_disable();
}

TEST(KissModem, FramesStayQueuedWhenTheLinkDropsWhileTakingThem)
{
    fake_clock_enable();
    int tnc = -1;
    ASSERT_NO_FATAL_FAILURE(open_on_own_tnc(&tnc));
    // The TNC goes before the station has read its end: the first write
    // still succeeds (and draws a reset), the next one fails.
    ::close(tnc);
    queue_frame(12, 0x11);
    transmit_tx_queue_contents();
    fake_clock_advance_ticks(2);  // past the tick the frames gather for
    transmit_tx_queue_contents();
    EXPECT_EQ(tx_queue[0].count, 0);
    usleep(100000);
    fake_clock_advance_ns(60000000000ull);
    queue_frame(22, 0x22);
    transmit_tx_queue_contents();
    fake_clock_advance_ticks(2);  // past the tick the frames gather for
    transmit_tx_queue_contents();
    EXPECT_FALSE(kiss_link_up());
    EXPECT_EQ(tx_queue[0].count, 1);
    host_close_modem();
    fake_clock_disable();
}

TEST(KissModem, ATncThatStopsReadingFillsTheLinkOutputThenTakesItAgain)
{
    uint16_t port = 0;
    int lfd = listener(&port);
    kiss_endpoint tnc_at;
    tnc_at.host = "127.0.0.1";
    tnc_at.port = port;
    std::string error;
    ASSERT_EQ(kiss_link_open(tnc_at, error), 1) << error;
    int tnc = ::accept(lfd, nullptr, nullptr);
    ASSERT_GE(tnc, 0);
    // Writes never wait: once the socket is full the bytes stay in the
    // link's output buffer, and the link reports no room at its limit.
    const std::string chunk(1000, 'k');
    size_t written = 0;
    while (kiss_link_room() && written < (64u << 20)) {
        ASSERT_TRUE(kiss_link_write(reinterpret_cast<const uint8_t *>(chunk.data()), chunk.size()));
        written += chunk.size();
    }
    EXPECT_FALSE(kiss_link_room());
    EXPECT_LT(written, size_t(16) << 20) << "the socket and the output buffer took all of it";
    kiss_link_service();
    EXPECT_FALSE(kiss_link_room());
    EXPECT_TRUE(kiss_link_up());
    // The TNC reads again: the buffer drains and every byte arrives once.
    std::string got;
    char buf[65536];
    for (int i = 0; i < 2000 && got.size() < written; ++i) {
        kiss_link_service();
        ssize_t n = ::recv(tnc, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0)
            got.append(buf, size_t(n));
        else
            usleep(1000);
    }
    EXPECT_EQ(got.size(), written);
    EXPECT_EQ(got.find_first_not_of('k'), std::string::npos);
    EXPECT_TRUE(kiss_link_room());
    ::close(tnc);
    ::close(lfd);
    kiss_link_close();
}

namespace {

int hook_session = -1;

// Marks the session's frames (first byte 0x5A) as the link layer brings
// them up to date when they go to the TNC.
void marking_hook(int s)
{
    hook_session = s;
    for (uint16_t i = 0; i < tx_queue[s].count; ++i)
        tx_queue[s].frames[i]->bytes[0] = 0x5A;
}

} // namespace

// To the TNC the frames go as the key-up hook leaves them at the handover,
// after the gather, not as they were queued.
TEST(KissModem, FramesGoAsTheKeyUpHookLeavesThem)
{
    fake_clock_enable();
    int tnc = -1;
    ASSERT_NO_FATAL_FAILURE(open_on_own_tnc(&tnc, 30));
    hook_session = -1;
    set_keyup_hook(marking_hook);
    queue_frame(12, 0x11);
    transmit_tx_queue_contents();
    EXPECT_EQ(hook_session, -1) << "not while the frames gather";
    fake_clock_advance_ticks(2);
    transmit_tx_queue_contents();
    set_keyup_hook(nullptr);
    EXPECT_EQ(hook_session, 0);
    std::string expected = std::string("\xC0\x00\x5A", 3) + std::string(9, '\x11') + "\xC0";
    EXPECT_EQ(read_some(tnc, expected.size()), expected);
    ::close(tnc);
    host_close_modem();
    fake_clock_disable();
}
