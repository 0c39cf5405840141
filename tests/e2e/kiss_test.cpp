// KISS both ways: velmorix-channel --kiss-server as a TNC on a simulated
// channel, a Velmorix with `modem = kiss` working a station that is on the
// channel directly, the server dropping its client and going away in the
// middle of an upload, a TNC that never reads, a serial TNC on a pty that
// disappears and comes back, and the server against small KISS clients of
// the test's own: one with bad frames, one that floods it with them, one
// that wants the channel to itself, and several with random commands; and
// the server ending while its station hears a long frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <random>
#include <sstream>
#include <sys/ioctl.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "e2e/e2e_support.h"
#include "phys/kiss.h"
#include "phys/kiss_server.h"
#include "support/test_support.h"

namespace {

using std::chrono::milliseconds;

const std::vector<std::string> TERM_ENV = {"TERM=tmux-256color", "LANG=C.UTF-8", "SHELL=/bin/sh"};
constexpr int STATUS_0 = 12, INPUT_ROW = 25;

// A velmorix-channel --kiss-server of the test's own: its pid, the port it
// listens on (from the line it prints), its standard error in a file.
struct kiss_server {
    pid_t pid = -1;
    int port = 0;
    std::string err_file;

    kiss_server(const std::string &channel, const std::string &err, int at_port = 0) : err_file(err)
    {
        int out[2];
        if (pipe(out) != 0)
            throw std::runtime_error("pipe");
        pid = fork();
        if (pid == 0) {
            dup2(out[1], 1);
            int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            dup2(e, 2);
            std::string where = std::to_string(at_port);
            execl(VELMORIX_CHANNEL_BINARY, VELMORIX_CHANNEL_BINARY, channel.c_str(), "--kiss-server",
                  where.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        ::close(out[1]);
        std::string line;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n')
            line += c;
        ::close(out[0]);
        size_t colon = line.rfind(':');
        if (colon == std::string::npos)
            throw std::runtime_error("no listening line: " + line);
        port = std::stoi(line.substr(colon + 1));
    }
    void stop()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        pid = -1;
    }
    ~kiss_server() { stop(); }
};

// A client of the server, its reads bounded to 0.2 s.
int connect_to(int port)
{
    int fd = connect_loopback(port);
    if (fd < 0)
        return -1;
    timeval tv = {0, 200000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

// An AX.25 address field entry.
std::string ax25_addr(const std::string &call, bool last, bool c_bit)
{
    std::string a;
    std::string c = call;
    c.resize(6, ' ');
    for (char ch : c)
        a += char(ch << 1);
    a += char(0x60 | (c_bit ? 0x80 : 0) | (last ? 1 : 0));
    return a;
}

// A UI frame N0AAA>N0BBB with `text`, as KISS bytes on port 0.
std::string ui_frame(const std::string &text)
{
    return ax25_addr("N0BBB", false, true) + ax25_addr("N0AAA", true, false) + "\x03\xF0" + text;
}

std::string kiss(const std::string &frame) { return "\xC0" + std::string(1, '\0') + frame + "\xC0"; }

// Reads until what came holds `want` (bounded); all that came.
std::string read_until(int fd, const std::string &want, int timeout_ms = AIR_WAIT_MS)
{
    std::string got;
    char buf[4096];
    wait_until(
        [&] {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n > 0)
                got.append(buf, size_t(n));
            return got.find(want) != std::string::npos;
        },
        timeout_ms, 0);
    return got;
}

std::string upload_text(size_t size) { return word_lines("", size - 40, 7) + "LAST LINE OF THE FILE\n"; }

// Numbered lines ("line 0007 ..."), so that a test can wait for a point in
// the upload, ending in a marker line.
std::string numbered_text(int lines)
{
    std::string text;
    for (int i = 1; i <= lines; ++i) {
        char head[32];
        std::snprintf(head, sizeof head, "line %04d ", i);
        text += head + std::string(size_t(40 + (i * 37) % 50), char('a' + i % 26)) + "\n";
    }
    return text + "LAST LINE OF THE FILE\n";
}

int count_on_screen(tmux_session &t, const std::string &text)
{
    std::string screen = t.capture();
    int n = 0;
    for (size_t at = screen.find(text); at != std::string::npos; at = screen.find(text, at + 1))
        ++n;
    return n;
}

bool wait_count_on_screen(tmux_session &t, const std::string &text, int count, int timeout_ms = ANSWER_WAIT_MS)
{
    return wait_until([&] { return count_on_screen(t, text) >= count; }, timeout_ms);
}

// The first child of a process (the KISS server's station for its one
// client), 0 when it has none.
int server_child(pid_t pid)
{
    int child = 0;
    wait_until(
        [&] {
            std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
            return children >> child && child > 0;
        },
        ANSWER_WAIT_MS, 100);
    return child;
}

// A on the KISS server, B on the channel directly; both started.
struct kiss_pair {
    scratch_dir root;
    std::string channel = unique_channel();
    kiss_server server;
    test_station a, b;
    tmux_session ta, tb;

    static std::string dir(scratch_dir &r, const char *name)
    {
        std::string d = r.file(name);
        mkdir(d.c_str(), 0755);
        return d;
    }

    kiss_pair()
        : server(channel, root.file("server.err")),
          a(dir(root, "a"), channel, {"mycall=N0AAA", "beacon_message=A via KISS"}),
          b(dir(root, "b"), channel, {"mycall=N0BBB", "beacon_message=B on the air"})
    {
        write_file_text(a.dir + "/VELMORIX.INI",
                        "modem = kiss\nkiss = tcp:127.0.0.1:" + std::to_string(server.port) + "\n");
        tb.start(b.command(), TERM_ENV);
        tb.wait_for("N0BBB-1");
        ta.start(a.command(), TERM_ENV);
    }
    bool started() { return ta.wait_for("N0AAA-1") && tb.wait_for("N0BBB-1"); }
};

bool connect_a_to_b(kiss_pair &p)
{
    p.ta.keys({"M-c"});
    return p.ta.answer("Connect to: ", "N0BBB") && wait_in_session0(p.ta, "***** CONNECTED to N0BBB") &&
           wait_in_session0(p.tb, "***** CONNECTED to N0AAA");
}

void exit_both(kiss_pair &p)
{
    for (tmux_session *t : {&p.ta, &p.tb}) {
        t->keys({"M-x"});
        ASSERT_TRUE(t->answer("Are you sure you wish to EXIT VELMORIX? [Y/N] : ", "y")) << t->capture();
        EXPECT_EQ(t->wait_exit(), 0) << t->capture();
    }
}

} // namespace

TEST(Kiss, StationOnATncWorksAStationOnTheChannel)
{
    kiss_pair p;
    ASSERT_TRUE(p.started()) << p.ta.capture() << p.tb.capture();
    // Each monitor shows the other's beacon.
    p.ta.keys({"M-b"});
    EXPECT_TRUE(p.tb.wait_for("N0AAA>BEACON", AIR_WAIT_MS)) << p.tb.capture();
    p.tb.keys({"M-b"});
    EXPECT_TRUE(p.ta.wait_for("N0BBB>BEACON", AIR_WAIT_MS)) << p.ta.capture();

    ASSERT_TRUE(connect_a_to_b(p)) << p.ta.capture() << p.tb.capture();
    p.ta.type("hello from the tnc side");
    p.ta.keys({"Enter"});
    EXPECT_TRUE(wait_in_session0(p.tb, "hello from the tnc side")) << p.tb.capture();
    p.tb.type("and back from the channel");
    p.tb.keys({"Enter"});
    EXPECT_TRUE(wait_in_session0(p.ta, "and back from the channel")) << p.ta.capture();

    // 20 000 bytes from A arrive whole in B's log.
    p.tb.keys({"M-l"});
    ASSERT_TRUE(p.tb.answer("Enter session 0 log file: ", "rx.log")) << p.tb.capture();
    ASSERT_TRUE(p.tb.wait_in_row(STATUS_0, "LOG")) << p.tb.capture();
    std::string text = upload_text(20000);
    write_file_text(p.a.dir + "/upload.txt", text);
    p.ta.keys({"M-u"});
    ASSERT_TRUE(p.ta.answer("Enter session 0 upload (transmit) file: ", "upload.txt")) << p.ta.capture();
    ASSERT_TRUE(p.ta.wait_for("Upload complete.", 300000)) << p.ta.capture();
    ASSERT_TRUE(wait_in_session0(p.tb, "LAST LINE OF THE FILE")) << p.tb.capture();
    pause_ms(300);
    p.tb.keys({"M-l"});
    EXPECT_TRUE(p.tb.wait_for("Closing session 0 log file")) << p.tb.capture();
    // The log closes once the notice has gone.
    EXPECT_TRUE(p.tb.wait_gone_from_row(STATUS_0, "LOG", AIR_WAIT_MS)) << p.tb.capture();
    EXPECT_EQ(file_contents(p.b.dir + "/rx.log"), text);

    p.ta.keys({"M-d"});
    ASSERT_TRUE(p.ta.answer("", "y")) << p.ta.capture();
    EXPECT_TRUE(wait_in_session0(p.tb, "DISCONNECTED")) << p.tb.capture();
    exit_both(p);
}

TEST(Kiss, LinkRecoversWhenTheTncRestarts)
{
    kiss_pair p;
    ASSERT_TRUE(p.started()) << p.ta.capture() << p.tb.capture();
    ASSERT_TRUE(connect_a_to_b(p)) << p.ta.capture() << p.tb.capture();
    p.tb.keys({"M-l"});
    ASSERT_TRUE(p.tb.answer("Enter session 0 log file: ", "rx.log")) << p.tb.capture();
    ASSERT_TRUE(p.tb.wait_in_row(STATUS_0, "LOG")) << p.tb.capture();
    std::string text = numbered_text(60);
    write_file_text(p.a.dir + "/upload.txt", text);
    p.ta.keys({"M-u"});
    ASSERT_TRUE(p.ta.answer("Enter session 0 upload (transmit) file: ", "upload.txt")) << p.ta.capture();
    int port = p.server.port;

    // The TNC drops its client in the middle of the upload: the server's
    // station for A goes, the server stays and takes the reconnect.
    ASSERT_TRUE(wait_in_session0(p.tb, "line 0010 ", 120000)) << p.tb.capture();
    int lost = count_on_screen(p.ta, "connection lost"), again = count_on_screen(p.ta, "connected again");
    int station = server_child(p.server.pid);
    ASSERT_GT(station, 0);
    kill(station, SIGKILL);
    EXPECT_TRUE(wait_count_on_screen(p.ta, "connection lost", lost + 1)) << p.ta.capture();
    EXPECT_TRUE(wait_count_on_screen(p.ta, "connected again", again + 1)) << p.ta.capture();

    // Later the whole TNC goes away and comes back on the same port.
    ASSERT_TRUE(wait_in_session0(p.tb, "line 0030 ", 120000)) << p.tb.capture();
    lost = count_on_screen(p.ta, "connection lost");
    again = count_on_screen(p.ta, "connected again");
    p.server.stop();
    EXPECT_TRUE(wait_count_on_screen(p.ta, "connection lost", lost + 1)) << p.ta.capture();
    pause_ms(1500);
    kiss_server restarted(p.channel, p.root.file("server2.err"), port);
    EXPECT_TRUE(wait_count_on_screen(p.ta, "connected again", again + 1)) << p.ta.capture();

    // The upload goes on to its end; B's log holds every byte once.
    ASSERT_TRUE(p.ta.wait_for("Upload complete.", 300000)) << p.ta.capture();
    ASSERT_TRUE(wait_in_session0(p.tb, "LAST LINE OF THE FILE", 120000)) << p.tb.capture();
    pause_ms(300);
    p.tb.keys({"M-l"});
    EXPECT_TRUE(p.tb.wait_for("Closing session 0 log file")) << p.tb.capture();
    EXPECT_TRUE(p.tb.wait_gone_from_row(STATUS_0, "LOG", AIR_WAIT_MS)) << p.tb.capture();
    EXPECT_EQ(file_contents(p.b.dir + "/rx.log"), text);

    // Both ways still work after the restart.
    p.tb.type("after the restart");
    p.tb.keys({"Enter"});
    EXPECT_TRUE(wait_in_session0(p.ta, "after the restart")) << p.ta.capture();
}

namespace {

// A TNC of the test's own on a port of its own: it accepts Velmorix and
// then only writes to it, with a small receive buffer that it never empties.
struct deaf_tnc {
    int listen_fd = -1, fd = -1, port = 0;

    deaf_tnc()
    {
        listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int small = 2048;
        setsockopt(listen_fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(listen_fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(listen_fd, 1) != 0 ||
            getsockname(listen_fd, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            throw std::runtime_error("deaf_tnc: cannot listen");
        port = ntohs(a.sin_port);
    }
    bool accept_station(int timeout_ms)
    {
        struct pollfd p = {listen_fd, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0)
            return false;
        fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        return fd >= 0;
    }
    // Sends all of `bytes`, waiting (bounded) while Velmorix does not take them.
    bool send_all(const std::string &bytes, int timeout_ms = ANSWER_WAIT_MS)
    {
        size_t done = 0;
        auto until = std::chrono::steady_clock::now() + milliseconds(timeout_ms);
        while (done < bytes.size()) {
            ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n > 0) {
                done += size_t(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                return false;
            if (std::chrono::steady_clock::now() > until)
                return false;
            struct pollfd p = {fd, POLLOUT, 0};
            ::poll(&p, 1, 100);
        }
        return true;
    }
    // Bytes Velmorix sent that the TNC left unread.
    int unread()
    {
        int n = 0;
        ioctl(fd, FIONREAD, &n);
        return n;
    }
    ~deaf_tnc()
    {
        if (fd >= 0)
            ::close(fd);
        ::close(listen_fd);
    }
};

// An I frame N0BBB>N0AAA with the poll bit: the station answers each one.
std::string polled_i_frame(int ns, const std::string &text)
{
    return ax25_addr("N0AAA", false, true) + ax25_addr("N0BBB", true, false) +
           char(0x10 | ((ns & 7) << 1)) + "\xF0" + text;
}

// Processor time of a process (user and system) in clock ticks.
long cpu_ticks(int pid)
{
    std::string stat = file_contents("/proc/" + std::to_string(pid) + "/stat");
    size_t end = stat.rfind(')');
    if (end == std::string::npos)
        return -1;
    std::istringstream in(stat.substr(end + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && in >> field; ++i) {
        if (i == 14)
            utime = std::stol(field);
        if (i == 15)
            stime = std::stol(field);
    }
    return utime + stime;
}

long rss_kib(int pid)
{
    std::string status = file_contents("/proc/" + std::to_string(pid) + "/status");
    size_t at = status.find("VmRSS:");
    return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 6);
}

} // namespace

TEST(Kiss, StationKeepsWorkingWhenTheTncStopsReading)
{
    scratch_dir root;
    deaf_tnc tnc;
    test_station a(root.path, unique_channel(), {"mycall=N0AAA"});
    write_file_text(a.dir + "/VELMORIX.INI", "modem = kiss\nkiss = tcp:127.0.0.1:" + std::to_string(tnc.port) + "\n");
    tmux_session t;
    t.start(a.command(), TERM_ENV);
    ASSERT_TRUE(tnc.accept_station(ANSWER_WAIT_MS));
    ASSERT_TRUE(t.wait_for("N0AAA-1")) << t.capture();
    int pid = t.pane_pid();
    ASSERT_EQ(file_contents("/proc/" + std::to_string(pid) + "/comm"), "velmorix\n");
    long rss_before = rss_kib(pid);

    // N0BBB connects and floods the session with polled I frames. Every
    // answer is for a TNC that never reads; the answers go to it at the air
    // rate, so most of them meet a full transmit queue. (The link's own
    // output limit, which the air rate takes minutes to reach, is the unit
    // tests' part.)
    ASSERT_TRUE(tnc.send_all(kiss(ax25_addr("N0AAA", false, true) + ax25_addr("N0BBB", true, false) + "\x3F")));
    ASSERT_TRUE(wait_in_session0(t, "***** CONNECTED to N0BBB")) << t.capture();
    std::string flood;
    for (int i = 0; i < 8000; ++i) {
        char line[32];
        std::snprintf(line, sizeof line, "flood %04d\r", i);
        flood += kiss(polled_i_frame(i, line));
    }
    ASSERT_TRUE(tnc.send_all(flood, 120000));
    EXPECT_TRUE(wait_in_session0(t, "flood 7999")) << t.capture();
    EXPECT_GT(tnc.unread(), 0);

    // With nowhere to send, the station still reads, shows what comes,
    // answers keys and sleeps between passes.
    long cpu_before = cpu_ticks(pid);
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 8; ++i) {
        char line[32];
        std::snprintf(line, sizeof line, "trickle %d\r", i);
        ASSERT_TRUE(tnc.send_all(kiss(polled_i_frame(8000 + i, line))));
        pause_ms(500);
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double share = double(cpu_ticks(pid) - cpu_before) / double(sysconf(_SC_CLK_TCK)) / seconds;
    EXPECT_LT(share, 0.5) << "processor share " << share;
    EXPECT_TRUE(wait_in_session0(t, "trickle 7")) << t.capture();
    t.type("keys still answer");
    EXPECT_TRUE(t.wait_in_row(INPUT_ROW, "keys still answer")) << t.capture();
    long rss_after = rss_kib(pid);
    EXPECT_LT(rss_after - rss_before, 16 * 1024) << "RSS " << rss_before << " KiB before, " << rss_after << " after";
    std::printf("deaf TNC: %d bytes unread, processor share %.3f, RSS %ld KiB -> %ld KiB\n", tnc.unread(), share,
                rss_before, rss_after);

    // N0BBB disconnects; the station can then be left.
    t.keys({"Enter"});
    ASSERT_TRUE(tnc.send_all(kiss(ax25_addr("N0AAA", false, true) + ax25_addr("N0BBB", true, false) + "\x53")));
    EXPECT_TRUE(wait_in_session0(t, "DISCONNECTED")) << t.capture();
    t.keys({"M-x"});
    ASSERT_TRUE(t.answer("Are you sure you wish to EXIT VELMORIX? [Y/N] : ", "y")) << t.capture();
    EXPECT_EQ(t.wait_exit(), 0) << t.capture();
}

namespace {

// The TNC side of a serial line: a pty master of the test's own, and a
// symlink that names its slave as the station's device.
struct pty_tnc {
    int master = -1;
    std::string slave;

    bool open_new()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || !ptsname(master))
            return false;
        slave = ptsname(master);
        return true;
    }
    // Points `link` at the slave, replacing whatever it named.
    bool name_as(const std::string &link)
    {
        std::string next = link + ".new";
        ::unlink(next.c_str());
        return ::symlink(slave.c_str(), next.c_str()) == 0 && ::rename(next.c_str(), link.c_str()) == 0;
    }
    void hang_up()
    {
        if (master >= 0)
            ::close(master);
        master = -1;
    }
    // Reads until `want` is among what came (bounded); all that came.
    std::string read_until(const std::string &want, int timeout_ms = ANSWER_WAIT_MS)
    {
        std::string got;
        auto until = std::chrono::steady_clock::now() + milliseconds(timeout_ms);
        while (got.find(want) == std::string::npos && std::chrono::steady_clock::now() < until) {
            struct pollfd p = {master, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            char buf[1024];
            ssize_t n = ::read(master, buf, sizeof buf);
            if (n > 0)
                got.append(buf, size_t(n));
        }
        return got;
    }
    bool write_all(const std::string &bytes)
    {
        return ::write(master, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    }
    ~pty_tnc() { hang_up(); }
};

// The screen row (1-based) with the keyboard mark, 0 when none.
int keyboard_row(const std::string &screen)
{
    size_t at = screen.find("Keyboard");
    return at == std::string::npos ? 0 : 1 + int(std::count(screen.begin(), screen.begin() + long(at), '\n'));
}

bool wait_keyboard_moves(tmux_session &t, int from, int timeout_ms = ANSWER_WAIT_MS)
{
    return wait_until(
        [&] {
            int row = keyboard_row(t.capture());
            return row != 0 && row != from;
        },
        timeout_ms);
}

// A UI frame N0CCC>BEACON with `text`.
std::string beacon_from_c(const std::string &text)
{
    return ax25_addr("BEACON", false, true) + ax25_addr("N0CCC", true, false) + "\x03\xF0" + text;
}

} // namespace

TEST(Kiss, SerialTncThatDisappearsIsReopenedWhenItsDeviceComesBack)
{
    scratch_dir root;
    std::string device = root.file("tnc");
    pty_tnc tnc;
    ASSERT_TRUE(tnc.open_new() && tnc.name_as(device));
    test_station a(root.path, unique_channel(), {"mycall=N0AAA", "beacon_message=A on a serial TNC"});
    write_file_text(a.dir + "/VELMORIX.INI", "modem = kiss\nkiss = serial:" + device + ":9600\n");
    tmux_session t;
    t.start(a.command(), TERM_ENV);
    ASSERT_TRUE(t.wait_for("N0AAA-1")) << t.capture();
    int pid = t.pane_pid();
    const std::string slot_time = "\xC0\x03\x06\xC0";
    EXPECT_NE(tnc.read_until(slot_time).find(slot_time), std::string::npos);

    // The line carries frames both ways.
    t.keys({"M-b"});
    EXPECT_NE(tnc.read_until("A on a serial TNC").find("A on a serial TNC"), std::string::npos);
    ASSERT_TRUE(tnc.write_all(kiss(beacon_from_c("first line"))));
    EXPECT_TRUE(t.wait_for("N0CCC>BEACON")) << t.capture();

    // The device goes away: a notice, and the station sleeps while it
    // tries the path every few seconds.
    int lost = count_on_screen(t, "connection lost");
    tnc.hang_up();
    ::unlink(device.c_str());
    EXPECT_TRUE(wait_count_on_screen(t, "connection lost", lost + 1)) << t.capture();
    long cpu_before = cpu_ticks(pid);
    auto t0 = std::chrono::steady_clock::now();
    pause_ms(4000);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double share = double(cpu_ticks(pid) - cpu_before) / double(sysconf(_SC_CLK_TCK)) / seconds;
    EXPECT_LT(share, 0.5) << "processor share " << share;
    // F10 moves the keyboard to the other window.
    int row = keyboard_row(t.capture());
    t.keys({"F10"});
    EXPECT_TRUE(wait_keyboard_moves(t, row)) << t.capture();

    // The path names a new line: the station opens it, sets the channel
    // access again and works as before.
    pty_tnc back;
    ASSERT_TRUE(back.open_new() && back.name_as(device));
    EXPECT_TRUE(t.wait_for("connected again")) << t.capture();
    EXPECT_NE(back.read_until(slot_time).find(slot_time), std::string::npos);
    t.keys({"M-b"});
    EXPECT_NE(back.read_until("A on a serial TNC").find("A on a serial TNC"), std::string::npos);
    ASSERT_TRUE(back.write_all(kiss(beacon_from_c("after the return"))));
    EXPECT_TRUE(t.wait_for("after the return")) << t.capture();
    std::printf("serial TNC away: processor share %.3f\n", share);

    t.keys({"M-x"});
    ASSERT_TRUE(t.answer("Are you sure you wish to EXIT VELMORIX? [Y/N] : ", "y")) << t.capture();
    EXPECT_EQ(t.wait_exit(), 0) << t.capture();
}

TEST(Kiss, ServerDropsBadFramesAndKeepsItsClients)
{
    scratch_dir dir;
    std::string channel = unique_channel();
    kiss_server server(channel, dir.file("server.err"));
    int first = connect_to(server.port), second = connect_to(server.port);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    // Each client's station is on the channel before the first sends.
    wait_for_stations(channel, 2);
    std::string bad = "\xC0" + std::string(1, '\0') + "ab\xDB\x01" + "cd\xC0";
    std::string too_long = kiss(std::string(500, 'y'));
    std::string unknown = "\xC0\x07\x01\xC0";
    std::string stream = kiss(ui_frame("before")) + bad + too_long + unknown + kiss(ui_frame("after"));
    ASSERT_EQ(::send(first, stream.data(), stream.size(), 0), ssize_t(stream.size()));
    std::string heard = read_until(second, kiss(ui_frame("after")));
    EXPECT_EQ(heard, kiss(ui_frame("before")) + kiss(ui_frame("after")));
    // The second client sends too; the first, still there, hears it.
    std::string reply = kiss(ui_frame("from the second"));
    ASSERT_EQ(::send(second, reply.data(), reply.size(), 0), ssize_t(reply.size()));
    EXPECT_EQ(read_until(first, reply), reply);
    ::close(first);
    ::close(second);
    std::string err;
    wait_until(
        [&] {
            err = file_contents(dir.file("server.err"));
            return err.find("unknown command 07 dropped") != std::string::npos;
        },
        ANSWER_WAIT_MS);
    EXPECT_NE(err.find("frame with a bad escape dropped"), std::string::npos) << err;
    EXPECT_NE(err.find("frame longer than 398 bytes dropped"), std::string::npos) << err;
    EXPECT_NE(err.find("unknown command 07 dropped"), std::string::npos) << err;
}

namespace {

// A UI frame SRC>N0BBB with `text`.
std::string ui_from(const std::string &src, const std::string &text)
{
    return ax25_addr("N0BBB", false, true) + ax25_addr(src, true, false) + "\x03\xF0" + text;
}

// The address the server names a client of ours by ("client 127.0.0.1:PORT").
std::string client_name(int fd)
{
    sockaddr_in a = {};
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    return "client 127.0.0.1:" + std::to_string(ntohs(a.sin_port));
}

// Waits (bounded) until the file holds `text`.
bool wait_in_file(const std::string &path, const std::string &text, int timeout_ms)
{
    return wait_until([&] { return file_contents(path).find(text) != std::string::npos; }, timeout_ms);
}

// Waits (bounded) until a station keys up after the channel was clear.
bool wait_key_up_begins(const std::string &channel, int timeout_ms)
{
    bool seen_clear = false;
    return wait_until(
        [&] {
            bool keyed = channel_keyed(channel);
            if (keyed && seen_clear)
                return true;
            seen_clear = seen_clear || !keyed;
            return false;
        },
        timeout_ms, 5);
}

// Waits (bounded) until no station is keyed; the milliseconds that took,
// -1 on time-out.
int wait_channel_clear(const std::string &channel, int timeout_ms)
{
    auto t0 = std::chrono::steady_clock::now();
    if (!wait_until([&] { return !channel_keyed(channel); }, timeout_ms, 5))
        return -1;
    return int(std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - t0).count());
}

// SIGTERM to the server; the milliseconds until it ended (it is reaped).
int terminate_and_time(kiss_server &server)
{
    auto t0 = std::chrono::steady_clock::now();
    kill(server.pid, SIGTERM);
    waitpid(server.pid, nullptr, 0);
    server.pid = -1;
    return int(std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - t0).count());
}

// A client that wants the channel to itself: TXDELAY 255, P 255 and
// SLOTTIME 0, then a 398-byte frame every 10 ms until it leaves. It reads
// what it is sent, so that the server keeps it.
struct greedy_client {
    int fd;
    std::atomic<bool> queueing{true};
    std::thread queuer;

    explicit greedy_client(int port) : fd(connect_to(port))
    {
        const std::string settings = std::string("\xC0\x01\xFF\xC0\xC0\x02\xFF\xC0\xC0\x03", 10) + '\0' + "\xC0";
        ::send(fd, settings.data(), settings.size(), MSG_NOSIGNAL);
        queuer = std::thread([this] {
            const std::string frame = kiss(ui_from("N0GRD", std::string(382, 'g')));
            char buf[4096];
            while (queueing) {
                ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                while (::recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
                }
                pause_ms(10);
            }
        });
    }
    void leave()
    {
        queueing = false;
        if (queuer.joinable())
            queuer.join();
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    ~greedy_client() { leave(); }
};

} // namespace

TEST(Kiss, ServerSummarisesWhatAFloodingClientMakesItSay)
{
    scratch_dir dir;
    kiss_server server(unique_channel(), dir.file("server.err"));
    int fd = connect_to(server.port);
    ASSERT_GE(fd, 0);
    const std::string who = client_name(fd);
    auto t0 = std::chrono::steady_clock::now();
    // 30 000 frames for port 1 and 20 000 unknown commands, in three bursts
    // that span more than a second.
    const int bursts = 3, per_burst = 50000 / bursts + 1;
    int port_frames = 0, unknown_frames = 0;
    for (int b = 0; b < bursts; ++b) {
        std::string stream;
        for (int i = 0; i < per_burst && port_frames + unknown_frames < 50000; ++i) {
            bool port = (port_frames + unknown_frames) % 5 < 3;
            stream += port ? "\xC0\x10\xC0" : "\xC0\x07\xC0";
            ++(port ? port_frames : unknown_frames);
        }
        ASSERT_EQ(::send(fd, stream.data(), stream.size(), MSG_NOSIGNAL), ssize_t(stream.size()));
        pause_ms(700);
    }
    ::close(fd);
    ASSERT_TRUE(wait_in_file(server.err_file, who + ": closed", ANSWER_WAIT_MS)) << file_contents(server.err_file);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

    // Every message is a line or counted in one; at most a line a second
    // of each kind, and the held ones written when the client goes.
    std::istringstream log(file_contents(server.err_file));
    std::string line;
    int port_lines = 0, unknown_lines = 0;
    long port_count = 0, unknown_count = 0;
    while (std::getline(log, line)) {
        if (line.find(who + ":") == std::string::npos)
            continue;
        long more = 0;
        size_t at = line.find(" (and ");
        if (at != std::string::npos)
            more = std::atol(line.c_str() + at + 6);
        if (line.find("frame for port 1 dropped") != std::string::npos) {
            ++port_lines;
            port_count += 1 + more;
        } else if (line.find("unknown command 07 dropped") != std::string::npos) {
            ++unknown_lines;
            unknown_count += 1 + more;
        }
    }
    EXPECT_EQ(port_count, port_frames);
    EXPECT_EQ(unknown_count, unknown_frames);
    EXPECT_GE(port_lines, 2);
    EXPECT_LE(port_lines, int(seconds) + 2) << seconds << " s";
    EXPECT_LE(unknown_lines, int(seconds) + 2) << seconds << " s";
}

TEST(Kiss, GreedyClientCannotHoldTheChannel)
{
    scratch_dir dir;
    std::string channel = unique_channel();
    logged_process listener(dir, "frames", VELMORIX_CHANNEL_BINARY, {channel, "--frames"});
    wait_for_stations(channel, 1);
    kiss_server server(channel, dir.file("server.err"));
    int polite = connect_to(server.port);
    ASSERT_GE(polite, 0);
    greedy_client greedy(server.port);
    ASSERT_TRUE(wait_key_up_begins(channel, AIR_WAIT_MS));

    // From the greedy station's first key-up, the polite client (the
    // server's default channel access) gets its turn while the greedy one
    // keeps queueing.
    auto t0 = std::chrono::steady_clock::now();
    const std::string turn = kiss(ui_from("N0POL", "my turn"));
    ASSERT_EQ(::send(polite, turn.data(), turn.size(), MSG_NOSIGNAL), ssize_t(turn.size()));
    EXPECT_TRUE(wait_in_file(listener.out_path, "ok N0POL>N0BBB:<UI C PID=F0>my turn", 45000))
        << listener.out() << file_contents(server.err_file);
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_NE(listener.out().find("ok N0GRD>N0BBB"), std::string::npos) << listener.out();

    // The greedy client goes just after its station keyed up: the station
    // is off the air at once, its queued frames gone with it.
    EXPECT_TRUE(wait_key_up_begins(channel, AIR_WAIT_MS));
    greedy.leave();
    int clear_ms = wait_channel_clear(channel, 20000);
    EXPECT_GE(clear_ms, 0);
    EXPECT_LT(clear_ms, 3000);
    pause_ms(2000);
    EXPECT_FALSE(channel_keyed(channel));

    // SIGTERM ends the server while another greedy client queues.
    greedy_client again(server.port);
    EXPECT_TRUE(wait_key_up_begins(channel, AIR_WAIT_MS));
    int stop_ms = terminate_and_time(server);
    EXPECT_LT(stop_ms, 2000);
    EXPECT_FALSE(channel_keyed(channel));
    std::printf("greedy client: polite frame on the air after %.1f s, channel clear %d ms after the greedy one "
                "left, server ended %d ms after SIGTERM\n",
                waited, clear_ms, stop_ms);
    again.leave();
    ::close(polite);
}

namespace {

// One random frame from a fuzzing client: mostly commands with random
// values, lengths and port nibbles, RETURN, and now and then an empty data
// frame, one too long, one with a bad escape, noise, or (`with_data`) a
// short data frame.
std::string random_client_frame(std::mt19937 &rng, bool with_data)
{
    std::uniform_int_distribution<int> byte(0, 255), percent(0, 99);
    int kind = percent(rng);
    std::string data;
    uint8_t command = 0;
    if (kind < 60) {
        uint8_t port = uint8_t(percent(rng) < 70 ? 0 : 1 + byte(rng) % 15);
        uint8_t code = uint8_t(percent(rng) < 85 ? 1 + byte(rng) % 6 : 7 + byte(rng) % 8);
        command = kiss_command_byte(port, code);
        for (int n = percent(rng) < 80 ? 1 : byte(rng) % 4; n > 0; --n)
            data += char(byte(rng));
    } else if (kind < 66) {
        return "\xC0\xFF\xC0";
    } else if (kind < 67 && with_data) {
        data = ui_from("N0FUZ", std::string(size_t(byte(rng) % 20), char('a' + byte(rng) % 26)));
    } else if (kind < 75) {
        data = "";
    } else if (kind < 82) {
        data = std::string(size_t(KISS_MAX_DATA + 1 + byte(rng)), 'x');
    } else if (kind < 92) {
        return std::string("\xC0\x00\x41\xDB", 4) + char(byte(rng) % 0xDC) + "\xC0";
    } else {
        std::string noise;
        for (int n = 1 + byte(rng) % 20; n > 0; --n)
            noise += char(byte(rng));
        return noise;
    }
    std::vector<uint8_t> out(kiss_encoded_size(data.size()));
    out.resize(kiss_encode(command, reinterpret_cast<const uint8_t *>(data.data()), data.size(), out.data()));
    return std::string(out.begin(), out.end());
}

} // namespace

TEST(Kiss, ServerTakesRandomCommandsFromSeveralClientsAndGoesOnServing)
{
    std::mt19937 rng(fuzz_seed(3411));
    scratch_dir dir;
    std::string channel = unique_channel();
    kiss_server server(channel, dir.file("server.err"));
    std::vector<int> fuzzers;
    for (int i = 0; i < 3; ++i) {
        fuzzers.push_back(connect_to(server.port));
        ASSERT_GE(fuzzers.back(), 0);
    }
    int a = connect_to(server.port), b = connect_to(server.port);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    auto t0 = std::chrono::steady_clock::now();
    auto seconds = [&t0] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(); };
    // One random frame from one of the fuzzers; what they were sent is read.
    auto fuzz_one = [&](bool with_data) {
        int fd = fuzzers[rng() % fuzzers.size()];
        std::string f = random_client_frame(rng, with_data);
        ::send(fd, f.data(), f.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        char buf[4096];
        for (int each : fuzzers)
            while (::recv(each, buf, sizeof buf, MSG_DONTWAIT) > 0) {
            }
        pause_ms(2);
    };
    while (seconds() < 2.0)
        fuzz_one(true);

    // While the fuzzing goes on (with no more data frames: the ones queued
    // already hold the channel for a few seconds), a frame of one plain
    // client reaches another. It goes again every 5 s, as a link would send
    // it again: a key-up that meets another on the air is lost to both.
    const std::string probe = kiss(ui_frame("probe after the fuzz"));
    std::string heard;
    double sent_at = seconds(), last_sent = 0;
    int sends = 0;
    char buf[4096];
    while (heard.find(probe) == std::string::npos && seconds() - sent_at < 60) {
        if (sends == 0 || seconds() - last_sent > 5) {
            ASSERT_EQ(::send(a, probe.data(), probe.size(), MSG_NOSIGNAL), ssize_t(probe.size()));
            last_sent = seconds();
            ++sends;
        }
        fuzz_one(false);
        ssize_t n = ::recv(b, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0)
            heard.append(buf, size_t(n));
    }
    EXPECT_NE(heard.find(probe), std::string::npos) << file_contents(server.err_file);
    EXPECT_EQ(waitpid(server.pid, nullptr, WNOHANG), 0) << "the server is up";

    // The log: at most a line a second of each kind for each client, and
    // a few lines of its coming and going.
    double took = seconds();
    std::string log = file_contents(server.err_file);
    long lines = std::count(log.begin(), log.end(), '\n');
    EXPECT_LE(lines, long(fuzzers.size()) * KISS_NOTICE_KINDS * long(took + 2) + 10) << took << " s";
    int stop_ms = terminate_and_time(server);
    EXPECT_LT(stop_ms, 2000);
    std::printf("fuzzed server: probe heard %.1f s after it was first sent (%d sends), %ld log lines in %.1f s, "
                "ended %d ms after SIGTERM\n",
                took - sent_at, sends, lines, took, stop_ms);
    for (int fd : fuzzers)
        ::close(fd);
    ::close(a);
    ::close(b);
}

TEST(Kiss, ServerEndsSoonWhileItsStationHearsALongFrameFromOutside)
{
    scratch_dir dir;
    std::string channel = unique_channel();
    kiss_server server(channel, dir.file("server.err"));
    int fd = connect_to(server.port);
    ASSERT_GE(fd, 0);
    wait_for_stations(channel, 1);
    // A station of its own sends two 398-byte frames (2.7 s each) in one
    // key-up; the server is stopped early in the first.
    const std::string frame = "N0OUT>N0BBB:" + std::string(382, 'o');
    logged_process sender(dir, "sender", VELMORIX_CHANNEL_BINARY,
                          {channel, "--flags", "10", "--send", frame, "--send", frame});
    ASSERT_TRUE(wait_key_up_begins(channel, ANSWER_WAIT_MS));
    pause_ms(300);
    int stop_ms = terminate_and_time(server);
    EXPECT_LT(stop_ms, 2000);
    EXPECT_EQ(sender.wait_exit(), 0) << sender.err();
    ::close(fd);
}
