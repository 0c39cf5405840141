// KISS both ways: velmorix-channel --kiss-server as a TNC on a simulated
// channel, a Velmorix with `modem = kiss` working a station that is on the
// channel directly, the server going away mid-session, and the server
// against a small KISS client of the test's own.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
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

std::string session0(tmux_session &t) { return screen_rows(t.capture(), 1, 11); }

bool wait_in_session0(tmux_session &t, const std::string &text, int timeout_ms = 8000)
{
    for (int waited = 0; waited < timeout_ms; waited += 100) {
        if (session0(t).find(text) != std::string::npos)
            return true;
        pause_ms(100);
    }
    return false;
}

bool wait_in_row(tmux_session &t, int row, const std::string &text, int timeout_ms = 5000)
{
    for (int waited = 0; waited < timeout_ms; waited += 50) {
        if (screen_row(t.capture(), row).find(text) != std::string::npos)
            return true;
        pause_ms(50);
    }
    return false;
}

bool answer(tmux_session &t, const std::string &prompt, const std::string &text)
{
    if (!wait_in_row(t, INPUT_ROW, prompt))
        return false;
    t.type(text);
    t.keys({"Enter"});
    return true;
}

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

int connect_to(int port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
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

std::string upload_text(size_t size)
{
    static const char *words[] = {"packet", "radio", "link", "frame", "window", "station", "beacon", "relay"};
    std::string text;
    unsigned seed = 7;
    while (text.size() < size - 40) {
        std::string line;
        size_t width = 20 + (seed % 90);
        while (line.size() < width) {
            seed = seed * 1103515245u + 12345u;
            line += words[(seed >> 16) % 8];
            line += ' ';
        }
        line.back() = '\n';
        text += line;
    }
    return text + "LAST LINE OF THE FILE\n";
}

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
    return answer(p.ta, "Connect to: ", "N0BBB") && wait_in_session0(p.ta, "***** CONNECTED to N0BBB") &&
           wait_in_session0(p.tb, "***** CONNECTED to N0AAA");
}

void exit_both(kiss_pair &p)
{
    for (tmux_session *t : {&p.ta, &p.tb}) {
        t->keys({"M-x"});
        ASSERT_TRUE(answer(*t, "Are you sure you wish to EXIT VELMORIX? [Y/N] : ", "y")) << t->capture();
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
    ASSERT_TRUE(answer(p.tb, "Enter session 0 log file: ", "rx.log")) << p.tb.capture();
    ASSERT_TRUE(wait_in_row(p.tb, STATUS_0, "LOG")) << p.tb.capture();
    std::string text = upload_text(20000);
    write_file_text(p.a.dir + "/upload.txt", text);
    p.ta.keys({"M-u"});
    ASSERT_TRUE(answer(p.ta, "Enter session 0 upload (transmit) file: ", "upload.txt")) << p.ta.capture();
    ASSERT_TRUE(p.ta.wait_for("Upload complete.", 300000)) << p.ta.capture();
    ASSERT_TRUE(wait_in_session0(p.tb, "LAST LINE OF THE FILE", 60000)) << p.tb.capture();
    pause_ms(300);
    p.tb.keys({"M-l"});
    EXPECT_TRUE(p.tb.wait_for("Closing session 0 log file")) << p.tb.capture();
    pause_ms(3500);
    EXPECT_EQ(file_contents(p.b.dir + "/rx.log"), text);

    p.ta.keys({"M-d"});
    ASSERT_TRUE(answer(p.ta, "", "y")) << p.ta.capture();
    EXPECT_TRUE(wait_in_session0(p.tb, "DISCONNECTED", 20000)) << p.tb.capture();
    exit_both(p);
}

TEST(Kiss, LinkRecoversWhenTheTncRestarts)
{
    kiss_pair p;
    ASSERT_TRUE(p.started()) << p.ta.capture() << p.tb.capture();
    ASSERT_TRUE(connect_a_to_b(p)) << p.ta.capture() << p.tb.capture();
    p.tb.keys({"M-l"});
    ASSERT_TRUE(answer(p.tb, "Enter session 0 log file: ", "rx.log")) << p.tb.capture();
    ASSERT_TRUE(wait_in_row(p.tb, STATUS_0, "LOG")) << p.tb.capture();
    std::string text = numbered_text(60);
    write_file_text(p.a.dir + "/upload.txt", text);
    p.ta.keys({"M-u"});
    ASSERT_TRUE(answer(p.ta, "Enter session 0 upload (transmit) file: ", "upload.txt")) << p.ta.capture();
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
