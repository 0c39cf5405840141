// Addresses and paths; beacons, datagrams and the connect welcome.
#include "ax25/ax25util.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ax25/ax25frame.h"
#include "ax25/ax25lapb.h"
#include "ax25/dlink_tx.h"
#include "config/cfg_file.h"
#include "platform/clock.h"
#include "util/skpwite.h"
#include "util/token.h"
#include "util/vm_assert.h"

namespace {

// A space (20h) shifted left by one bit, the form that call-sign characters have on the wire.
constexpr uint8_t SHIFTED_SPACE = 0x40;

// Appends one address text to `out` (used by the path printers, which copy
// each address text before the next call overwrites it).
void append_addr(std::string &out, const ax25_addr &a)
{
    out += cvt_AX25_addr_to_str(&a);
}

// Control byte of an unnumbered information frame, P = 0.
constexpr uint8_t CONTROL_UI = 0x03;
// The welcome sent when no welcome lines are configured.
constexpr char BUILT_IN_WELCOME[] = "Welcome.\n";

// Fills a UI command from the station call sign over the path text, with
// `length` bytes of `text` as information (line feeds as carriage returns).
// 0 when the path text is not valid.
int build_ui_frame(ax25_frame *frame, const char *path_text, const char *text, size_t length)
{
    frame->src = cfg.my_calls[0];
    // The reserved bits and the SSID stay as configured; only the C bit and the extension bit are
    // cleared in this copy.
    frame->src.ssid &= uint8_t(~(AX25_CH_BIT | AX25_EXTENSION_BIT));
    frame->cmd_resp = CMD_RESP_COMMAND;
    frame->control = CONTROL_UI;
    frame->pid = PID_NO_LAYER3;
    // The parser writes dest and the digipeaters but never src, so the source set above survives.
    if (!cvt_str_to_AX25_path(path_text, frame))
        return 0;
    // Longer text is cut to what one frame holds, and the call still succeeds.
    if (length > AX25_MAX_INFO)
        length = AX25_MAX_INFO;
    std::memcpy(frame->info, text, length);
    for (size_t i = 0; i < length; ++i)
        if (frame->info[i] == '\n')
            frame->info[i] = '\r';
    frame->info_len = uint16_t(length);
    return 1;
}

// The next beacon deadline from now, or 0 without a beacon interval.
uint32_t next_beacon_time()
{
    uint32_t interval = cfg.beacon_interval;
    if (!interval)
        return 0;
    uint32_t t = host_tick_count() + interval * TICKS_PER_SECOND;
    // 0 means that no beacon is scheduled, so a sum that wraps to exactly 0 becomes 1.
    return t ? t : 1;
}

} // namespace

uint32_t next_beacon = 0;

// Builds the address in a local copy and stores it only once the whole text has passed. "n0call-3"
// gives the shifted letters of N0CALL and the SSID byte 60h + 6 = 66h.
int cvt_str_to_AX25_addr(const char *text, ax25_addr *addr)
{
    if (!text || !*text)
        return 0;
    ax25_addr a;
    const char *p = text;
    for (int i = 0; i < 6; ++i) {
        // p stays on the end, dash or blank, so the remaining positions are padded and the SSID
        // check below starts at that same character.
        if (*p == '\0' || *p == '-' || is_white(*p)) {
            a.call[i] = SHIFTED_SPACE;
            continue;
        }
        char c = *p++;
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
        a.call[i] = uint8_t(uint8_t(c) << 1);
    }
    long ssid = 0;
    if (*p == '-') {
        // The number reads as the standard conversion reads it: leading
        // digits, none giving 0; anything outside 0..15 fails.
        errno = 0;
        ssid = std::strtol(p + 1, nullptr, 10);
        if (errno || ssid < 0 || ssid > 15)
            return 0;
    } else if (*skip_white(p) != '\0') {
        // Reached by a call of more than six characters, or by further text after a blank.
        return 0;
    }
    a.ssid = uint8_t(AX25_RESERVED_BITS + 2 * ssid);
    *addr = a;
    return 1;
}

namespace {

// ASCII alone, whatever the locale says.
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool ascii_alnum(char c) { return ascii_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

} // namespace

bool station_call_ok(const char *text)
{
    size_t n = 0;
    while (n < 6 && ascii_alnum(text[n]))
        ++n;
    if (n == 0)
        return false;
    const char *p = text + n;
    if (*p == '\0')
        return true;
    if (*p != '-' || !ascii_digit(p[1]))
        return false;
    int ssid = p[1] - '0';
    if (ascii_digit(p[2])) {
        ssid = ssid * 10 + (p[2] - '0');
        if (p[3] != '\0')
            return false;
    } else if (p[2] != '\0') {
        return false;
    }
    return ssid <= 15;
}

const char *cvt_AX25_addr_to_str(const ax25_addr *addr)
{
    static char buf[AX25_ADDR_TEXT_MAX + 1];
    size_t n = 0;
    for (int i = 0; i < 6; ++i) {
        char c = char(addr->call[i] >> 1);
        if (c == ' ')
            break;
        buf[n++] = c;
    }
    buf[n] = '\0';
    int ssid = ax25_ssid(*addr);
    if (ssid)
        std::snprintf(buf + n, sizeof buf - n, "-%d", ssid);
    return buf;
}

int equal_AX25_addrs(const ax25_addr *a, const ax25_addr *b)
{
    return std::memcmp(a->call, b->call, 6) == 0 &&
           (a->ssid & AX25_SSID_MASK) == (b->ssid & AX25_SSID_MASK);
}

// dest and digis are written as the text is parsed, so after a 0 the path may be partly changed
// and must not be used.
int cvt_str_to_AX25_path(const char *text, ax25_path *path)
{
    // As large as the whole text, so any single token fits.
    std::vector<char> token(std::strlen(text) + 1);
    const char *p = extract_token(skip_white(text), token.data(), token.size());
    if (!cvt_str_to_AX25_addr(token.data(), &path->dest))
        return 0;
    path->n_digis = 0;
    if (!*p)
        return 1;
    p = extract_token(p, token.data(), token.size());
    // Only the first character of the word is compared.
    if (token[0] != 'v')
        return 0;
    uint16_t n = 0;
    while (*p) {
        // Checked before the write, so an eighth digipeater is refused instead of landing past the
        // end of digis.
        if (n >= MAX_DIGIS)
            return 0;
        p = extract_token(p, token.data(), token.size());
        if (!cvt_str_to_AX25_addr(token.data(), &path->digis[n]))
            return 0;
        ++n;
    }
    path->n_digis = n;
    return 1;
}

// The longest result is a 9-character destination, 6 for " [via ", seven digipeaters of 9 with 6
// commas, and the bracket: 9 + 6 + 69 + 1 = 85, which is AX25_PATH_TEXT_MAX.
const char *cvt_AX25_path_to_str(const ax25_path *path)
{
    static char buf[AX25_PATH_TEXT_MAX + 1];
    std::string s;
    append_addr(s, path->dest);
    int n = path->n_digis > MAX_DIGIS ? MAX_DIGIS : path->n_digis;
    if (n) {
        s += " [via ";
        for (int i = 0; i < n; ++i) {
            if (i)
                s += ",";
            append_addr(s, path->digis[i]);
        }
        s += "]";
    }
    std::snprintf(buf, sizeof buf, "%s", s.c_str());
    return buf;
}

const char *cvt_AX25_path_to_heard(const ax25_path *path)
{
    static char buf[AX25_PATH_TEXT_MAX + 1];
    int n = path->n_digis > MAX_DIGIS ? MAX_DIGIS : path->n_digis;
    buf[0] = '\0';
    if (n == 0 || !(path->digis[0].ssid & AX25_CH_BIT))
        return buf;
    std::string s = "[via ";
    append_addr(s, path->digis[0]);
    // Stops at the first digipeater without the H bit: with D1 and D2 marked and D3 not, the text
    // is "[via D1,D2]".
    for (int i = 1; i < n && (path->digis[i].ssid & AX25_CH_BIT); ++i) {
        s += ",";
        append_addr(s, path->digis[i]);
    }
    s += "]";
    std::snprintf(buf, sizeof buf, "%s", s.c_str());
    return buf;
}

// Works on a local copy, so `out` and `in` may be the same path. A frame from A to B via D1,D2
// gives B to A via D2,D1, with the H bits cleared because no digipeater has repeated the reply
// yet.
void reverse_AX25_path(ax25_path *out, const ax25_path *in)
{
    ax25_path r = *in;
    r.dest = in->src;
    r.src = in->dest;
    r.dest.ssid &= uint8_t(~AX25_CH_BIT);
    r.src.ssid &= uint8_t(~AX25_CH_BIT);
    int n = in->n_digis > MAX_DIGIS ? MAX_DIGIS : in->n_digis;
    r.n_digis = uint16_t(n);
    for (int i = 0; i < n; ++i) {
        r.digis[i] = in->digis[n - 1 - i];
        r.digis[i].ssid &= uint8_t(~AX25_CH_BIT);
    }
    std::memcpy(out, &r, sizeof r);
}

uint8_t frame_type(uint8_t control)
{
    if (!(control & 0x01))
        return FRAME_I;
    // Both low bits set marks an unnumbered frame, where only P/F is dropped: 3Fh gives 2Fh, SABM.
    if (control & 0x02)
        return uint8_t(control & 0xEF);
    // A supervisory frame also loses N(R): B1h gives 01h, RR.
    return uint8_t(control & 0x0F);
}

uint8_t command_or_response(const uint8_t *frame, size_t length)
{
    if (length < 14)
        return CMD_RESP_NONE;
    bool d = frame[6] & AX25_CH_BIT;
    bool s = frame[13] & AX25_CH_BIT;
    if (d && !s)
        return CMD_RESP_COMMAND;
    if (!d && s)
        return CMD_RESP_RESPONSE;
    // Both C bits are equal, which tells neither a command nor a response.
    return CMD_RESP_NONE;
}

void beacon_if_needed(int now)
{
    if (now)
        next_beacon = host_tick_count();
    // The first call without `now` only sets the deadline and sends nothing. With no interval the
    // deadline stays 0, so an interval configured later is picked up on the next call.
    if (!next_beacon) {
        next_beacon = next_beacon_time();
        return;
    }
    // The signed difference holds across the wrap of the tick counter: at tick FFFFFFFEh with the
    // deadline at 5 it is -7, so the beacon waits.
    if (int32_t(host_tick_count() - next_beacon) < 0)
        return;
    ax25_frame beacon{};
    char path_text[CFG_TEXT_LEN + 1] = {};
    // The extra zero byte ends the text even when the setting fills all CFG_TEXT_LEN bytes.
    std::memcpy(path_text, cfg.beacon_path, CFG_TEXT_LEN);
    size_t length = strnlen(cfg.beacon_message, CFG_TEXT_LEN);
    if (build_ui_frame(&beacon, path_text, cfg.beacon_message, length))
        send_AX25(0, &beacon);
    // Runs even when the path was not valid, so a bad path is tried once per interval and not on
    // every pass.
    next_beacon = next_beacon_time();
}

int send_datagram(const char *path_text, const char *message)
{
    VM_ASSERT(path_text && message);
    ax25_frame datagram{};
    if (!build_ui_frame(&datagram, path_text, message, std::strlen(message)))
        return 0;
    send_AX25(0, &datagram);
    return 1;
}

// The link must be connected before this call, since link_send refuses bytes on any other link.
void send_welcome(int session)
{
    int n = cfg_n_welcome_lines();
    if (n == 0) {
        // The - 1 leaves out the terminating NUL.
        link_send(session, BUILT_IN_WELCOME, uint16_t(sizeof BUILT_IN_WELCOME - 1));
        return;
    }
    for (int i = 0; i < n; ++i)
        link_send(session, cfg.welcome_lines[i], uint16_t(strnlen(cfg.welcome_lines[i], CFG_TEXT_LEN)));
}
