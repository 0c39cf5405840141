// KISS both ways: velmorix-channel --kiss-server as a TNC on a simulated
// channel, a Velmorix with `modem = kiss` working a station that is on the
// channel directly, the server dropping its client and going away in the
// middle of an upload, a TNC that never reads, a serial TNC on a pty that
// disappears and comes back, and the server against a small KISS client of
// the test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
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
#include "support/test_support.h"

namespace {

using std::chrono::milliseconds;

const std::vector<std::string> TERM_ENV = {"TERM=tmux-256color", "LANG=C.UTF-8", "SHELL=/bin/sh"};
constexpr int STATUS_0 = 12, INPUT_ROW = 25;

void pause_ms(int ms) { std::this_thread::sleep_for(milliseconds(ms)); }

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

// Reads for up to `ms`; what came.
std::string read_for(int fd, int ms)
{
    std::string got;
    auto until = std::chrono::steady_clock::now() + milliseconds(ms);
    char buf[4096];
    while (std::chrono::steady_clock::now() < until) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n > 0)
            got.append(buf, size_t(n));
    }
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

bool wait_count_on_screen(tmux_session &t, const std::string &text, int count, int timeout_ms)
{
    for (int waited = 0; waited < timeout_ms; waited += 50) {
        if (count_on_screen(t, text) >= count)
            return true;
        pause_ms(50);
    }
    return false;
}

// The first child of a process (the KISS server's station for its one
// client), 0 when it has none.
int server_child(pid_t pid)
{
    for (int waited = 0; waited < 5000; waited += 100) {
        std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
        int child = 0;
        if (children >> child && child > 0)
            return child;
        pause_ms(100);
    }
    return 0;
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
    EXPECT_TRUE(p.tb.wait_for("N0AAA>BEACON")) << p.tb.capture();
    p.tb.keys({"M-b"});
    EXPECT_TRUE(p.ta.wait_for("N0BBB>BEACON")) << p.ta.capture();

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
    ASSERT_TRUE(wait_in_session0(p.tb, "LAST LINE OF THE FILE", 60000)) << p.tb.capture();
    pause_ms(300);
    p.tb.keys({"M-l"});
    EXPECT_TRUE(p.tb.wait_for("Closing session 0 log file")) << p.tb.capture();
    pause_ms(3500);
    EXPECT_EQ(file_contents(p.b.dir + "/rx.log"), text);

    p.ta.keys({"M-d"});
    ASSERT_TRUE(p.ta.answer("", "y")) << p.ta.capture();
    EXPECT_TRUE(wait_in_session0(p.tb, "DISCONNECTED", 20000)) << p.tb.capture();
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
    EXPECT_TRUE(wait_count_on_screen(p.ta, "connection lost", lost + 1, 10000)) << p.ta.capture();
    EXPECT_TRUE(wait_count_on_screen(p.ta, "connected again", again + 1, 15000)) << p.ta.capture();

    // Later the whole TNC goes away and comes back on the same port.
    ASSERT_TRUE(wait_in_session0(p.tb, "line 0030 ", 120000)) << p.tb.capture();
    lost = count_on_screen(p.ta, "connection lost");
    again = count_on_screen(p.ta, "connected again");
    p.server.stop();
    EXPECT_TRUE(wait_count_on_screen(p.ta, "connection lost", lost + 1, 10000)) << p.ta.capture();
    pause_ms(1500);
    kiss_server restarted(p.channel, p.root.file("server2.err"), port);
    EXPECT_TRUE(wait_count_on_screen(p.ta, "connected again", again + 1, 15000)) << p.ta.capture();

    // The upload goes on to its end; B's log holds every byte once.
    ASSERT_TRUE(p.ta.wait_for("Upload complete.", 300000)) << p.ta.capture();
    ASSERT_TRUE(wait_in_session0(p.tb, "LAST LINE OF THE FILE", 120000)) << p.tb.capture();
    pause_ms(300);
    p.tb.keys({"M-l"});
    EXPECT_TRUE(p.tb.wait_for("Closing session 0 log file")) << p.tb.capture();
    pause_ms(3500);
    EXPECT_EQ(file_contents(p.b.dir + "/rx.log"), text);

    // Both ways still work after the restart.
    p.tb.type("after the restart");
    p.tb.keys({"Enter"});
    EXPECT_TRUE(wait_in_session0(p.ta, "after the restart", 60000)) << p.ta.capture();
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
    bool send_all(const std::string &bytes, int timeout_ms = 10000)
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
    ASSERT_TRUE(tnc.accept_station(10000));
    ASSERT_TRUE(t.wait_for("N0AAA-1", 10000)) << t.capture();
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
    EXPECT_TRUE(wait_in_session0(t, "flood 7999", 60000)) << t.capture();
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
    std::string read_until(const std::string &want, int timeout_ms = 8000)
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

bool wait_keyboard_moves(tmux_session &t, int from, int timeout_ms = 5000)
{
    for (int waited = 0; waited < timeout_ms; waited += 50) {
        int row = keyboard_row(t.capture());
        if (row != 0 && row != from)
            return true;
        pause_ms(50);
    }
    return false;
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
    ASSERT_TRUE(t.wait_for("N0AAA-1", 10000)) << t.capture();
    int pid = t.pane_pid();
    const std::string slot_time = "\xC0\x03\x06\xC0";
    EXPECT_NE(tnc.read_until(slot_time).find(slot_time), std::string::npos);

    // The line carries frames both ways.
    t.keys({"M-b"});
    EXPECT_NE(tnc.read_until("A on a serial TNC").find("A on a serial TNC"), std::string::npos);
    ASSERT_TRUE(tnc.write_all(kiss(beacon_from_c("first line"))));
    EXPECT_TRUE(t.wait_for("N0CCC>BEACON", 8000)) << t.capture();

    // The device goes away: a notice, and the station sleeps while it
    // tries the path every few seconds.
    int lost = count_on_screen(t, "connection lost");
    tnc.hang_up();
    ::unlink(device.c_str());
    EXPECT_TRUE(wait_count_on_screen(t, "connection lost", lost + 1, 10000)) << t.capture();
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
    EXPECT_TRUE(t.wait_for("connected again", 15000)) << t.capture();
    EXPECT_NE(back.read_until(slot_time).find(slot_time), std::string::npos);
    t.keys({"M-b"});
    EXPECT_NE(back.read_until("A on a serial TNC").find("A on a serial TNC"), std::string::npos);
    ASSERT_TRUE(back.write_all(kiss(beacon_from_c("after the return"))));
    EXPECT_TRUE(t.wait_for("after the return", 8000)) << t.capture();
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
    pause_ms(300);
    std::string bad = "\xC0" + std::string(1, '\0') + "ab\xDB\x01" + "cd\xC0";
    std::string too_long = kiss(std::string(500, 'y'));
    std::string unknown = "\xC0\x07\x01\xC0";
    std::string stream = kiss(ui_frame("before")) + bad + too_long + unknown + kiss(ui_frame("after"));
    ASSERT_EQ(::send(first, stream.data(), stream.size(), 0), ssize_t(stream.size()));
    std::string heard = read_for(second, 4000);
    EXPECT_EQ(heard, kiss(ui_frame("before")) + kiss(ui_frame("after")));
    // The second client sends too; the first, still there, hears it.
    std::string reply = kiss(ui_frame("from the second"));
    ASSERT_EQ(::send(second, reply.data(), reply.size(), 0), ssize_t(reply.size()));
    EXPECT_EQ(read_for(first, 3000), reply);
    ::close(first);
    ::close(second);
    pause_ms(300);
    std::string err = file_contents(dir.file("server.err"));
    EXPECT_NE(err.find("frame with a bad escape dropped"), std::string::npos) << err;
    EXPECT_NE(err.find("frame longer than 398 bytes dropped"), std::string::npos) << err;
    EXPECT_NE(err.find("unknown command 07 dropped"), std::string::npos) << err;
}
