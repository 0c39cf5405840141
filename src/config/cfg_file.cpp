// The configuration record, its defaults, and the file reader and writer.
#include "config/cfg_file.h"

#include <cctype>
#include <cerrno>
#include <ctime>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

const char CONFIG_HEADER[CONFIG_HEADER_LEN] = "Velmorix BINARY configuration file.\r\n\x1a\x1a";

config_record cfg = [] {
    config_record r = {};
    std::memcpy(r.header, CONFIG_HEADER, CONFIG_HEADER_LEN);
    return r;
}();

namespace {

void (*message_sink)(const char *) = nullptr;

void config_message(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

void config_message(const char *fmt, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (message_sink) {
        message_sink(buf);
    } else {
        std::fputs(buf, stdout);
        std::fflush(stdout);
    }
}

// Default colours of one session, in slot order; slot 5 depends on the session.
constexpr uint8_t DEFAULT_COLORS[N_COLOR_SLOTS] = {0x6F, 0x1B, 0x1F, 0x1A, 0x1E, 0x00, 0x70};

// Applies the defaults and writes the file: 0 when written, 1 when not.
int create_default_config(const char *path)
{
    apply_default_config(cfg);
    return write_config_file(path) ? 0 : 1;
}

// Writes all of `len` bytes; false on any failure.
bool write_all(int fd, const void *data, size_t len)
{
    const char *p = static_cast<const char *>(data);
    while (len) {
        ssize_t n = ::write(fd, p, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            errno = ENOSPC;
        if (n <= 0)
            return false;
        p += n;
        len -= size_t(n);
    }
    return true;
}

// Mode for a new file: what the umask leaves of rw-rw-rw-.
mode_t new_file_mode()
{
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// Keeps an invalid file as <path>.bak before it is replaced.
bool keep_backup(const char *path, std::string &bak)
{
    bak = std::string(path) + ".bak";
    std::error_code ec;
    std::filesystem::copy_file(path, bak, std::filesystem::copy_options::overwrite_existing, ec);
    return !ec;
}

} // namespace

void set_config_message_sink(void (*sink)(const char *text)) { message_sink = sink; }

void reset_config_record()
{
    std::memset(&cfg, 0, sizeof cfg);
    std::memcpy(cfg.header, CONFIG_HEADER, CONFIG_HEADER_LEN);
}

void derive_session_calls(config_record &rec)
{
    int ssid0 = ax25_ssid(rec.my_calls[0]);
    for (int s = 1; s < N_SESSIONS_MAX; ++s) {
        rec.my_calls[s] = rec.my_calls[0];
        rec.my_calls[s].ssid = uint8_t((rec.my_calls[0].ssid & ~AX25_SSID_MASK) |
                                       (((ssid0 + s) % 16) << 1));
    }
}

void apply_default_config(config_record &rec)
{
    // NOCALL with SSID 0, as the address field holds it: the record keeps
    // to its own types, below the link layer's conversions.
    constexpr uint8_t SHIFTED_NOCALL[6] = {'N' << 1, 'O' << 1, 'C' << 1, 'A' << 1, 'L' << 1, 'L' << 1};
    rec.n_sessions = 2;
    std::memcpy(rec.my_calls[0].call, SHIFTED_NOCALL, sizeof SHIFTED_NOCALL);
    rec.my_calls[0].ssid = AX25_RESERVED_BITS;
    derive_session_calls(rec);
    std::memset(rec.beacon_path, 0, sizeof rec.beacon_path);
    std::strcpy(rec.beacon_path, "BEACON");
    rec.beacon_message[0] = '\0';
    rec.welcome_lines[0][0] = '\0';
    rec.n_welcome_lines = 0;
    for (int s = 0; s < N_SESSIONS_MAX; ++s) {
        std::memcpy(rec.session_colors[s], DEFAULT_COLORS, N_COLOR_SLOTS);
        rec.session_colors[s][COLOR_INPUT_LINE] = uint8_t((s + 2) * 16 + 0x0F);
        rec.display_connected[s] = {0, 0, 0};
        rec.display_unconnected[s] = {1, 0, 1};
    }
    rec.tx_start_flags = 50;
    rec.max_retries = 16;
    rec.ack_timeout = 8;
    rec.check_interval = 60;
    rec.beacon_interval = 0;
    rec.poll_data_threshold = 20;
    rec.max_outstanding = 7;
    rec.max_packet_len = 256;
    rec.autowrap_column = 70;
    rec.log_buffer_size = 2048;
    rec.remote_drives = 0x03FFFFFD;
    rec.sound_on = 1;
    rec.remote_commands_allowed = 1;
    rec.log_connects = 1;
    rec.tx_port = 0x378;
    rec.tx_bit = 0x01;
    rec.ptt_port = 0x378;
    rec.ptt_bit = 0x02;
    rec.ptt_active_high = 0;
    rec.rx_port = 0x379;
    rec.rx_bit = 0x08;
    rec.cd_port = 0x379;
    rec.cd_bit = 0x80;
    rec.cd_active_high = 0;
}

int read_config_file(const char *path, uint16_t *created)
{
    *created = 0;
    // Opened without waiting and read only when it is a regular file: a
    // FIFO or a device in its place is an error, never a wait or a file to
    // replace.
    int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    bool invalid = false;
    if (fd < 0) {
        if (errno != ENOENT) {
            // It exists but cannot be read: never replace it with defaults.
            config_message("Error reading config file %s.", path);
            return 0;
        }
        config_message("Config file %s doesn't exist.  CREATING.  ", path);
    } else {
        struct stat st;
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            config_message("Error reading config file %s.", path);
            return 0;
        }
        char head[CONFIG_HEADER_LEN];
        ssize_t got = 0;
        if (st.st_size == off_t(CONFIG_FILE_SIZE))
            got = ::pread(fd, head, sizeof head, 0);
        if (got < 0) {
            ::close(fd);
            config_message("Error reading config file %s.", path);
            return 0;
        }
        if (st.st_size != off_t(CONFIG_FILE_SIZE) || got != ssize_t(CONFIG_HEADER_LEN) ||
            std::memcmp(head, CONFIG_HEADER, CONFIG_HEADER_LEN) != 0) {
            ::close(fd);
            invalid = true;
            config_message("Invalid config file %s CREATING.  ", path);
        } else {
            config_record rec;
            ssize_t n = ::pread(fd, &rec, sizeof rec, 0);
            ::close(fd);
            if (n != ssize_t(sizeof rec)) {
                config_message("Error reading config file %s.", path);
                return 0;
            }
            std::memcpy(&cfg, &rec, sizeof rec);
            return 1;
        }
    }
    std::string bak;
    if (invalid && !keep_backup(path, bak)) {
        // Replacing the file would lose it: leave it as it is.
        apply_default_config(cfg);
        config_message("ERROR!  Could not keep the old file as %s.", bak.c_str());
        return 0;
    }
    if (create_default_config(path) == 0) {
        *created = 1;
        if (invalid)
            config_message("OK.  The old file is kept as %s.", bak.c_str());
        else
            config_message("OK.");
        return 1;
    }
    // The system's reason on the same line: a read-only or full station
    // directory says so.
    config_message("ERROR!  %s.", std::strerror(errno));
    return 0;
}

namespace {

// A write killed between creating its temporary file and the rename leaves
// that file behind. The next write removes such leftovers: names of the
// form TARGET.XXXXXX (six letters or digits, as mkstemp makes them) that
// are regular files untouched for a while, so that a write running at the
// same time in another process keeps its file.
constexpr int STALE_TEMPORARY_SECONDS = 60;

bool temporary_suffix(const std::string &suffix)
{
    if (suffix.size() != 6)
        return false;
    for (char c : suffix)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            return false;
    return true;
}

void remove_stale_temporaries(const std::string &target)
{
    std::filesystem::path t(target);
    std::filesystem::path dir = t.has_parent_path() ? t.parent_path() : std::filesystem::path(".");
    std::string prefix = t.filename().string() + ".";
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec), end;
    time_t now = time(nullptr);
    for (; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.compare(0, prefix.size(), prefix) != 0 || !temporary_suffix(name.substr(prefix.size())))
            continue;
        struct stat st;
        if (::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
            now - st.st_mtime > STALE_TEMPORARY_SECONDS)
            ::unlink(it->path().c_str());
    }
}

} // namespace

int write_config_file(const char *path)
{
    if (!path || !*path) {
        errno = ENOENT;
        return 0;
    }
    std::string target = path;
    remove_stale_temporaries(target);
    std::string tmpl = target + ".XXXXXX";
    std::string tmp(tmpl);
    int fd = mkstemp(tmp.data());
    if (fd < 0)
        return 0;
    struct stat st;
    mode_t mode = ::stat(path, &st) == 0 ? (st.st_mode & 07777) : new_file_mode();
    errno = 0;
    bool ok = fchmod(fd, mode) == 0 && write_all(fd, &cfg, sizeof cfg) && fsync(fd) == 0;
    int why = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        why = errno;
    }
    if (ok && ::rename(tmp.c_str(), path) == 0)
        return 1;
    if (ok)
        why = errno;
    ::unlink(tmp.c_str());
    // The caller reports why: errno is the failed step's.
    errno = why ? why : EIO;
    return 0;
}

int cfg_n_sessions()
{
    if (cfg.n_sessions < 1)
        return 1;
    return cfg.n_sessions > N_SESSIONS_MAX ? N_SESSIONS_MAX : cfg.n_sessions;
}

int cfg_n_welcome_lines()
{
    return cfg.n_welcome_lines > N_WELCOME_LINES_MAX ? N_WELCOME_LINES_MAX : cfg.n_welcome_lines;
}
