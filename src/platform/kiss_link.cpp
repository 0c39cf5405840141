// The byte link to a KISS TNC over TCP or a serial line.
#include "platform/kiss_link.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include "platform/clock.h"

namespace {

// Keeps one non-blocking byte stream to a KISS TNC, over TCP or a serial line, and brings it back
// after a loss. kiss_link_open makes the first connection and may wait for it; after that
// kiss_link_service must be called regularly to finish connects, retry and send queued output.
// `connecting` and `up` are never both set, and `fd` is open while either is. Losses found while
// reading or writing go through went_down, which schedules the next try. Callers learn of changes
// through kiss_link_take_connected and kiss_link_take_notice, which clear what they return.
struct baud_rate {
    unsigned baud;
    speed_t code;
};
// parse_kiss_endpoint accepts only speeds from this table, and its error text lists them, so a new
// row needs that text changed too.
constexpr baud_rate BAUD_RATES[] = {
    {1200, B1200},   {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},
    {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400},
};

// How long start-up waits for a TCP connect.
constexpr int CONNECT_WAIT_MS = 5000;

kiss_endpoint where;
// Resolved once in kiss_link_open; reconnects reuse it, as a new name lookup could block.
sockaddr_storage address;
socklen_t address_len = 0;
int fd = -1;
bool connecting = false;  // a TCP connect is under way on fd
bool up = false;
bool came_up = false;
bool was_up = false;  // the link has been up since start: the next connect is a reconnect
uint64_t next_attempt_ns = 0;
// Holds one message: a newer one replaces one that was not taken.
std::string notice;
std::string pending;  // bytes the TNC has not taken yet
std::string last_error;  // why the last connect failed

bool parse_number(const std::string &s, unsigned long max, unsigned long &out)
{
    // strtoul would accept leading blanks and a sign, so only plain digits reach it.
    if (s.empty() || s.size() > 10 || s.find_first_not_of("0123456789") != std::string::npos)
        return false;
    out = std::strtoul(s.c_str(), nullptr, 10);
    return out <= max;
}

// Queued output goes too: part of it may already have been sent, and the rest would reach the next
// connection cut off at the front.
void drop_fd()
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
    connecting = false;
    up = false;
    pending.clear();
}

void went_down(const std::string &why)
{
    // Saved before drop_fd clears `up`. Only the loss of a working link gives a notice; a connect
    // that fails does not, so retries stay quiet.
    bool had = up;
    drop_fd();
    next_attempt_ns = host_monotonic_ns() + uint64_t(KISS_RECONNECT_SECONDS) * 1000000000ull;
    if (had)
        notice = "KISS TNC " + kiss_link_name() + ": connection lost (" + why + "); reconnecting";
}

void now_up()
{
    connecting = false;
    up = true;
    came_up = true;
    // The first connection after kiss_link_open is silent; only later ones are announced.
    if (was_up)
        notice = "KISS TNC " + kiss_link_name() + ": connected again";
    was_up = true;
}

// Opens the serial device in raw mode at the configured speed.
bool open_serial(std::string &error)
{
    fd = ::open(where.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    struct termios tio;
    if (tcgetattr(fd, &tio) != 0) {
        // errno is put into the text before drop_fd, whose close could change it.
        error = std::string("not a serial line (") + std::strerror(errno) + ")";
        drop_fd();
        return false;
    }
    cfmakeraw(&tio);
    // CLOCAL ignores the modem control lines, so a TNC that does not raise carrier still works;
    // CREAD enables the receiver.
    tio.c_cflag |= CLOCAL | CREAD;
    // With both at 0 a read returns at once, giving 0 when nothing has come. kiss_link_read
    // therefore cannot take 0 on a serial line as its end.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    speed_t code = B9600;
    for (const baud_rate &b : BAUD_RATES)
        if (b.baud == where.baud)
            code = b.code;
    cfsetispeed(&tio, code);
    cfsetospeed(&tio, code);
    if (tcsetattr(fd, TCSANOW, &tio) != 0) {
        error = std::strerror(errno);
        drop_fd();
        return false;
    }
    return true;
}

// Starts a TCP connect without waiting: true when it is under way or done.
bool start_tcp(std::string &error)
{
    fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    int one = 1;
    // Sends small writes at once instead of holding them back to be joined with later ones.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), address_len) == 0) {
        now_up();
        return true;
    }
    if (errno == EINPROGRESS) {
        connecting = true;
        return true;
    }
    error = std::strerror(errno);
    drop_fd();
    return false;
}

// A connect under way: finished (up), failed (down) or still waiting.
void check_connect(int wait_ms)
{
    struct pollfd p = {fd, POLLOUT, 0};
    // A timeout leaves `connecting` set, so a later call looks again.
    if (::poll(&p, 1, wait_ms) <= 0)
        return;
    // The socket turns writable when the connect ends, whether well or badly; SO_ERROR tells
    // which.
    int err = 0;
    socklen_t len = sizeof err;
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err) {
        last_error = std::strerror(err);
        went_down(last_error);
        return;
    }
    now_up();
}

void flush_pending()
{
    while (up && !pending.empty()) {
        // send works only on sockets, hence write for the serial line. MSG_NOSIGNAL makes a closed
        // connection return an error instead of raising SIGPIPE.
        ssize_t n = where.serial ? ::write(fd, pending.data(), pending.size())
                                 : ::send(fd, pending.data(), pending.size(), MSG_NOSIGNAL);
        if (n > 0) {
            pending.erase(0, size_t(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The device takes no more for now; the rest stays in `pending` for the next
            // kiss_link_service or kiss_link_write.
            return;
        } else {
            went_down(n < 0 ? std::strerror(errno) : "closed");
            return;
        }
    }
}

// Tries to reach the TNC again, without waiting.
void attempt()
{
    std::string error;
    // Set before trying, so that an attempt failing at once is also followed by the full delay.
    next_attempt_ns = host_monotonic_ns() + uint64_t(KISS_RECONNECT_SECONDS) * 1000000000ull;
    if (where.serial) {
        if (open_serial(error))
            now_up();
    } else {
        start_tcp(error);
    }
}

} // namespace

std::string parse_kiss_endpoint(const std::string &text, kiss_endpoint &out)
{
    kiss_endpoint e;
    unsigned long n = 0;
    if (text.rfind("tcp:", 0) == 0) {
        std::string rest = text.substr(4);
        // The last colon separates the port, which lets IPv6 addresses through: "tcp:[::1]:8001"
        // gives "[::1]" and 8001, and the brackets are then removed.
        size_t colon = rest.rfind(':');
        if (colon == std::string::npos || colon == 0)
            return "must be tcp:HOST:PORT";
        e.host = rest.substr(0, colon);
        if (e.host.size() > 2 && e.host.front() == '[' && e.host.back() == ']')
            e.host = e.host.substr(1, e.host.size() - 2);
        if (!parse_number(rest.substr(colon + 1), 65535, n) || n == 0)
            return "port must be 1 to 65535";
        e.port = uint16_t(n);
    } else if (text.rfind("serial:", 0) == 0) {
        std::string rest = text.substr(7);
        e.serial = true;
        size_t colon = rest.rfind(':');
        e.device = rest;
        // Without a colon the default speed of kiss_endpoint stays. A device whose name contains a
        // colon must be written with a speed, since the text after the last colon is read as one.
        if (colon != std::string::npos) {
            e.device = rest.substr(0, colon);
            if (!parse_number(rest.substr(colon + 1), 4000000, n))
                return "baud rate must be a number";
            bool known = false;
            for (const baud_rate &b : BAUD_RATES)
                known = known || b.baud == n;
            if (!known)
                return "baud rate must be 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200 or 230400";
            e.baud = unsigned(n);
        }
        if (e.device.empty())
            return "must be serial:DEVICE[:BAUD]";
    } else {
        return "must be tcp:HOST:PORT or serial:DEVICE[:BAUD]";
    }
    // Written only after every check, so refused text leaves the caller's endpoint untouched.
    out = e;
    return "";
}

int kiss_link_open(const kiss_endpoint &endpoint, std::string &error)
{
    kiss_link_close();
    where = endpoint;
    // Makes the coming connection count as a first one, even if an earlier endpoint was connected.
    was_up = false;
    notice.clear();
    std::string why;
    last_error.clear();
    if (where.serial) {
        if (!open_serial(why)) {
            error = "Cannot open the KISS TNC " + kiss_link_name() + ": " + why;
            return 0;
        }
        now_up();
        return 1;
    }
    // No address family is set, so both IPv4 and IPv6 can be found; only the first result is used.
    struct addrinfo hints = {};
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo *found = nullptr;
    int rc = getaddrinfo(where.host.c_str(), std::to_string(where.port).c_str(), &hints, &found);
    if (rc != 0 || !found) {
        error = "Cannot reach the KISS TNC " + kiss_link_name() + ": " + gai_strerror(rc);
        return 0;
    }
    std::memcpy(&address, found->ai_addr, found->ai_addrlen);
    address_len = found->ai_addrlen;
    freeaddrinfo(found);
    if (start_tcp(why) && connecting)
        check_connect(CONNECT_WAIT_MS);
    if (!up) {
        // `why` is set when the connect failed at once. Otherwise `connecting` still set means the
        // wait ran out, and if it is clear, check_connect left the cause in `last_error`.
        if (why.empty())
            why = connecting ? "no answer" : last_error;
        error = "Cannot reach the KISS TNC " + kiss_link_name() + ": " + why;
        drop_fd();
        return 0;
    }
    return 1;
}

void kiss_link_close()
{
    drop_fd();
    came_up = false;
}

std::string kiss_link_name()
{
    if (where.serial)
        return "serial:" + where.device + ":" + std::to_string(where.baud);
    // The brackets go back on, so the name has the form parse_kiss_endpoint reads.
    bool v6 = where.host.find(':') != std::string::npos;
    return "tcp:" + (v6 ? "[" + where.host + "]" : where.host) + ":" + std::to_string(where.port);
}

bool kiss_link_up() { return up; }

void kiss_link_service()
{
    if (connecting)
        check_connect(0);
    else if (!up && host_monotonic_ns() >= next_attempt_ns)
        attempt();
    // Does nothing while the link is down, and sends at once if the step above brought it up.
    flush_pending();
}

bool kiss_link_take_connected()
{
    bool c = came_up;
    came_up = false;
    return c;
}

std::string kiss_link_take_notice()
{
    std::string n;
    n.swap(notice);
    return n;
}

size_t kiss_link_read(uint8_t *buf, size_t n)
{
    // `n` must not be 0: a TCP read of no bytes returns 0, which below means the peer has closed.
    if (!up)
        return 0;
    for (;;) {
        ssize_t got = ::read(fd, buf, n);
        if (got > 0)
            return size_t(got);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return 0;
        // A stream at its end is gone. A serial line reads 0 both when
        // nothing came and when it hung up (the device went, a pty's other
        // side closed); only the hang-up stays reported by poll, and a line
        // left open in that state would wake every wait at once.
        if (got == 0 && where.serial) {
            struct pollfd p = {fd, POLLIN, 0};
            if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)))
                went_down("the line hung up");
            return 0;
        }
        went_down(got == 0 ? "closed by the TNC" : std::strerror(errno));
        return 0;
    }
}

// kiss_link_write does not check the limit itself, so callers ask here first.
bool kiss_link_room() { return up && pending.size() < KISS_OUTPUT_LIMIT; }

bool kiss_link_write(const uint8_t *bytes, size_t n)
{
    if (!up)
        return false;
    // True means queued, not delivered: the flush may find the link lost and discard the bytes.
    pending.append(reinterpret_cast<const char *>(bytes), n);
    flush_pending();
    return true;
}

void kiss_link_wait(int max_ms)
{
    if (max_ms <= 0)
        return;
    // With no descriptor to poll, the time is slept away, so a caller's loop does not spin while
    // the link is down: 1500 ms becomes 1 s and 500000000 ns.
    if (fd < 0) {
        struct timespec ts = {max_ms / 1000, long(max_ms % 1000) * 1000000L};
        nanosleep(&ts, nullptr);
        return;
    }
    // POLLOUT is asked for only during a connect or with output queued; an idle link is nearly
    // always writable and would end each wait at once.
    short events = connecting ? POLLOUT : short(POLLIN | (pending.empty() ? 0 : POLLOUT));
    struct pollfd p = {fd, events, 0};
    ::poll(&p, 1, max_ms);
}
