// The configuration field table and its text conversions.
#include "config/cfg_fields.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "ax25/ax25util.h"
#include "core/keybd.h"

namespace {

// Longest text the editor's text entry takes.
constexpr size_t EDIT_TEXT_MAX = 74;

// The index is the colour slot, so the order must match the slot order of `session_colors`:
// input_line stands at 5, the slot `apply_default_config` fills per session. The texts become part
// of the field names, as in session_colors.0.rx_hex.
const char *const COLOR_SLOT_NAMES[N_COLOR_SLOTS] = {
    "highlight", "rx_header", "rx_info", "rx_hex", "tx_info", "input_line", "status_line"};
const char *const DISPLAY_FLAG_NAMES[3] = {"show_headers", "show_hex", "show_others"};

// Supplies two initialisers of a row, offset and size, from one member name, so the two cannot
// disagree. Rows for one element of an array work out both by hand.
#define FIELD_AT(member) offsetof(config_record, member), uint16_t(sizeof(config_record::member))

// Array members get one row per element. Session and flag numbers count from 0 in the names,
// function keys and welcome lines from 1. The last two numbers of a row are enforced for
// FIELD_DECIMAL and FIELD_HEX; other kinds do their own checks in `set_cfg_field`.
std::vector<cfg_field> build_table()
{
    std::vector<cfg_field> t;
    t.push_back({"header", FIELD_AT(header), FIELD_HEADER, 0, 0});
    // Only the first call of the array can be set. The rows for sessions 1 and up follow at steps
    // of 7 bytes, so my_calls.3 lies 21 bytes into the member, and they are read-only because the
    // station call determines them.
    t.push_back({"mycall", offsetof(config_record, my_calls), 7, FIELD_CALL, 0, 0});
    for (int s = 1; s < N_SESSIONS_MAX; ++s)
        t.push_back({"my_calls." + std::to_string(s), offsetof(config_record, my_calls) + 7 * size_t(s),
                     7, FIELD_DERIVED_CALL, 0, 0});
    for (int k = 0; k < N_FUNCTION_KEYS; ++k)
        t.push_back({"function_key." + std::to_string(k + 1),
                     offsetof(config_record, function_keys) + size_t(k) * MACRO_KEYS * 2,
                     uint16_t(MACRO_KEYS * 2), FIELD_MACRO, 0, 0});
    t.push_back({"beacon_message", FIELD_AT(beacon_message), FIELD_LINE_TEXT, 0, 0});
    t.push_back({"beacon_path", FIELD_AT(beacon_path), FIELD_PATH_TEXT, 0, 0});
    for (int k = 0; k < N_WELCOME_LINES_MAX; ++k)
        t.push_back({"welcome_line." + std::to_string(k + 1),
                     offsetof(config_record, welcome_lines) + size_t(k) * CFG_TEXT_LEN,
                     uint16_t(CFG_TEXT_LEN), FIELD_WELCOME_LINE, 0, 0});
    t.push_back({"n_welcome_lines", FIELD_AT(n_welcome_lines), FIELD_COUNT, 0, 0});
    // One byte per colour, stored session by session: session_colors.2.rx_hex is byte 2 * 7 + 3 =
    // 17 of the member. The range stops at 0x7F, which keeps the blink bit 0x80 out of a stored
    // colour.
    for (int s = 0; s < N_SESSIONS_MAX; ++s)
        for (int c = 0; c < N_COLOR_SLOTS; ++c)
            t.push_back({"session_colors." + std::to_string(s) + "." + COLOR_SLOT_NAMES[c],
                         offsetof(config_record, session_colors) + size_t(s) * N_COLOR_SLOTS + size_t(c),
                         1, FIELD_HEX, 0x01, 0x7F});
    // Each session has three 16-bit flags, 6 bytes in all, so display_unconnected.1.show_others
    // starts at 1 * 6 + 2 * 2 = 10 in its member.
    for (int which = 0; which < 2; ++which)
        for (int s = 0; s < N_SESSIONS_MAX; ++s)
            for (int f = 0; f < 3; ++f)
                t.push_back({std::string(which ? "display_unconnected." : "display_connected.") +
                                 std::to_string(s) + "." + DISPLAY_FLAG_NAMES[f],
                             (which ? offsetof(config_record, display_unconnected)
                                    : offsetof(config_record, display_connected)) +
                                 size_t(s) * 6 + size_t(f) * 2,
                             2, FIELD_FLAG, 0, 1});
    t.push_back({"tx_start_flags", FIELD_AT(tx_start_flags), FIELD_DECIMAL, 2, 500});
    t.push_back({"max_retries", FIELD_AT(max_retries), FIELD_DECIMAL, 1, 500});
    t.push_back({"ack_timeout", FIELD_AT(ack_timeout), FIELD_DECIMAL, 5, 3600});
    t.push_back({"check_interval", FIELD_AT(check_interval), FIELD_DECIMAL, 5, 3600});
    t.push_back({"beacon_interval", FIELD_AT(beacon_interval), FIELD_DECIMAL, 0, 65535});
    t.push_back({"poll_data_threshold", FIELD_AT(poll_data_threshold), FIELD_DECIMAL, 0, 257});
    t.push_back({"max_outstanding", FIELD_AT(max_outstanding), FIELD_DECIMAL, 1, 7});
    t.push_back({"max_packet_len", FIELD_AT(max_packet_len), FIELD_DECIMAL, 1, 256});
    t.push_back({"n_sessions", FIELD_AT(n_sessions), FIELD_DECIMAL, 1, 4});
    t.push_back({"autowrap_column", FIELD_AT(autowrap_column), FIELD_DECIMAL, 0, 132});
    t.push_back({"log_buffer_size", FIELD_AT(log_buffer_size), FIELD_DECIMAL, 128, 8192});
    t.push_back({"remote_drives", FIELD_AT(remote_drives), FIELD_DRIVES, 0, 0});
    t.push_back({"sound_on", FIELD_AT(sound_on), FIELD_FLAG, 0, 1});
    t.push_back({"accept_crc_errors", FIELD_AT(accept_crc_errors), FIELD_FLAG, 0, 1});
    t.push_back({"remote_commands_allowed", FIELD_AT(remote_commands_allowed), FIELD_FLAG, 0, 1});
    t.push_back({"log_connects", FIELD_AT(log_connects), FIELD_FLAG, 0, 1});
    t.push_back({"tx_port", FIELD_AT(tx_port), FIELD_HEX, 0x001, 0x7FF});
    t.push_back({"tx_bit", FIELD_AT(tx_bit), FIELD_HEX, 0x01, 0xFF});
    t.push_back({"ptt_port", FIELD_AT(ptt_port), FIELD_HEX, 0x001, 0x7FF});
    t.push_back({"ptt_bit", FIELD_AT(ptt_bit), FIELD_HEX, 0x01, 0xFF});
    t.push_back({"ptt_active_high", FIELD_AT(ptt_active_high), FIELD_FLAG, 0, 1});
    t.push_back({"rx_port", FIELD_AT(rx_port), FIELD_HEX, 0x001, 0x7FF});
    t.push_back({"rx_bit", FIELD_AT(rx_bit), FIELD_HEX, 0x01, 0xFF});
    t.push_back({"cd_port", FIELD_AT(cd_port), FIELD_HEX, 0x001, 0x7FF});
    t.push_back({"cd_bit", FIELD_AT(cd_bit), FIELD_HEX, 0x01, 0xFF});
    t.push_back({"cd_active_high", FIELD_AT(cd_active_high), FIELD_FLAG, 0, 1});
    // The lower bound is 0 here, while the other port rows start at 1.
    t.push_back({"init_port", FIELD_AT(init_port), FIELD_HEX, 0x000, 0x7FF});
    t.push_back({"init_value", FIELD_AT(init_value), FIELD_HEX, 0x00, 0xFF});
    return t;
}

#undef FIELD_AT

// Gives a byte pointer, not a typed one, because a field may start at an odd address. Callers go
// on through byte loops or memcpy.
uint8_t *field_ptr(config_record &rec, const cfg_field &f)
{
    return reinterpret_cast<uint8_t *>(&rec) + f.offset;
}

const uint8_t *field_ptr(const config_record &rec, const cfg_field &f)
{
    return reinterpret_cast<const uint8_t *>(&rec) + f.offset;
}

// Little-endian number of 1, 2 or 4 bytes.
uint32_t get_number(const uint8_t *p, size_t size)
{
    uint32_t v = 0;
    // Runs from the last byte down, so the high byte enters first: the bytes 78 03 give 0x03, then
    // 0x0378.
    for (size_t i = size; i-- > 0;)
        v = (v << 8) | p[i];
    return v;
}

// The inverse of `get_number`: 0x378 in two bytes is stored as 78 03. Bits above `size` bytes are
// dropped without notice, so the caller checks the range first.
void put_number(uint8_t *p, size_t size, uint32_t v)
{
    for (size_t i = 0; i < size; ++i, v >>= 8)
        p[i] = uint8_t(v & 0xFF);
}

// Bytes as `show` prints them: line feeds, other control characters and
// backslashes escaped, so that what a file holds never reaches the terminal
// raw.
std::string escaped_text(const uint8_t *p, size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = p[i];
        char buf[8];
        if (c == '\\') {
            s += "\\\\";
        } else if (c == '\n') {
            s += "\\n";
        } else if (c < 0x20 || c == 0x7F) {
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            s += buf;
        } else {
            s += char(c);
        }
    }
    return s;
}

// A text field up to its NUL (or its end), without a stored final line feed,
// escaped.
std::string text_of(const uint8_t *p, size_t size)
{
    size_t n = 0;
    while (n < size && p[n])
        ++n;
    if (n && p[n - 1] == '\n')
        --n;
    return escaped_text(p, n);
}

void store_text(uint8_t *p, size_t size, const std::string &text)
{
    // Clearing the whole field first removes the tail of a longer old text. A text that does not
    // fit is cut to size - 1 bytes, so a terminating zero remains in either case.
    std::memset(p, 0, size);
    std::memcpy(p, text.data(), text.size() < size ? text.size() : size - 1);
}

// Line breaks are refused because the callers add the one stored line feed themselves. The length
// is tested before that is added, so a line of 74 characters is stored as 75 bytes.
bool check_edit_text(const std::string &value, std::string &error)
{
    if (value.size() > EDIT_TEXT_MAX) {
        error = "text longer than " + std::to_string(EDIT_TEXT_MAX) + " characters";
        return false;
    }
    if (value.find('\n') != std::string::npos || value.find('\r') != std::string::npos) {
        error = "text must be one line";
        return false;
    }
    return true;
}

} // namespace

void tidy_welcome_lines(config_record &rec)
{
    int counter = 0;
    for (int k = N_WELCOME_LINES_MAX - 1; k >= 0; --k) {
        char *line = rec.welcome_lines[k];
        if (line[0]) {
            ++counter;
        } else if (counter > 0) {
            ++counter;
            std::memset(line, 0, CFG_TEXT_LEN);
            line[0] = '\n';
        }
    }
    rec.n_welcome_lines = uint16_t(counter);
}

namespace {

bool parse_flag(std::string v, uint16_t &out)
{
    // The cast matters: toupper is undefined for negative values other than EOF, which a plain
    // char above 0x7F can give.
    for (auto &c : v)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    if (v == "YES" || v == "ON" || v == "1" || v == "TRUE") {
        out = 1;
        return true;
    }
    if (v == "NO" || v == "OFF" || v == "0" || v == "FALSE") {
        out = 0;
        return true;
    }
    return false;
}

} // namespace

const std::vector<cfg_field> &cfg_fields()
{
    // Built on the first call and constant from then on, so the row pointers `find_cfg_field`
    // returns stay valid.
    static const std::vector<cfg_field> table = build_table();
    return table;
}

const cfg_field *find_cfg_field(const std::string &name)
{
    for (const auto &f : cfg_fields())
        if (f.name == name)
            return &f;
    return nullptr;
}

// Signs, blanks and any other character that is not a digit of the base are refused, and `value`
// is then left alone. "010" gives 8, "0x1F" gives 31, and "08" fails because 8 is no octal digit.
int parse_cfg_number(const std::string &text, uint32_t &value)
{
    if (text.empty() || text.size() > 12)
        return 0;
    int base = 10;
    size_t start = 0;
    // A bare "0x" is too short for this branch; it goes to the octal one, where the x is refused.
    // A single "0" misses both and is read as decimal.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        start = 2;
    } else if (text.size() > 1 && text[0] == '0') {
        base = 8;
        start = 1;
    }
    uint64_t v = 0;
    for (size_t i = start; i < text.size(); ++i) {
        int d;
        char c = text[i];
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return 0;
        if (d >= base)
            return 0;
        v = v * uint64_t(base) + uint64_t(d);
        // Tested after each digit, so the 64-bit value can never wrap and pass as a small number.
        if (v > 0xFFFFFFFFull)
            return 0;
    }
    value = uint32_t(v);
    return 1;
}

std::string cfg_field_text(const config_record &rec, const cfg_field &f)
{
    const uint8_t *p = field_ptr(rec, f);
    char buf[64];
    switch (f.kind) {
    case FIELD_HEADER:
        return text_of(p, 35);
    case FIELD_CALL:
    case FIELD_DERIVED_CALL: {
        ax25_addr a;
        std::memcpy(&a, p, sizeof a);
        const char *call = cvt_AX25_addr_to_str(&a);
        return escaped_text(reinterpret_cast<const uint8_t *>(call), std::strlen(call));
    }
    case FIELD_MACRO: {
        uint16_t keys[MACRO_KEYS + 1];
        std::memcpy(keys, p, MACRO_KEYS * 2);
        keys[MACRO_KEYS] = 0;
        char text[2 * MACRO_KEYS + 1];
        convert_keys_to_string(keys, text);
        return text_of(reinterpret_cast<const uint8_t *>(text), std::strlen(text));
    }
    case FIELD_PATH_TEXT:
    case FIELD_LINE_TEXT:
    case FIELD_WELCOME_LINE:
        return text_of(p, f.size);
    case FIELD_COUNT:
    case FIELD_DECIMAL:
        return std::to_string(get_number(p, f.size));
    case FIELD_HEX:
        std::snprintf(buf, sizeof buf, f.size == 1 ? "0x%02X" : "0x%03X", get_number(p, f.size));
        return buf;
    case FIELD_FLAG:
        return get_number(p, f.size) ? "YES" : "NO";
    case FIELD_DRIVES: {
        uint32_t mask = get_number(p, f.size);
        std::string s;
        for (int n = 0; n < 26; ++n)
            if (mask & (1u << n))
                s += char('A' + n);
        return s;
    }
    }
    return "";
}

int set_cfg_field(config_record &rec, const cfg_field &f, const std::string &value,
                  std::string &error)
{
    config_record work = rec;
    uint8_t *p = field_ptr(work, f);
    switch (f.kind) {
    case FIELD_HEADER:
    case FIELD_DERIVED_CALL:
    case FIELD_COUNT:
        error = "is not editable";
        return 0;
    case FIELD_CALL:
        if (value.size() > 9 || !station_call_ok(value.c_str()) ||
            !cvt_str_to_AX25_addr(value.c_str(), &work.my_calls[0])) {
            error = "Invalid call sign.";
            return 0;
        }
        derive_session_calls(work);
        break;
    case FIELD_MACRO: {
        if (!check_edit_text(value, error))
            return 0;
        uint16_t keys[EDIT_TEXT_MAX + 2] = {};
        if (!convert_string_to_keys(keys, value.c_str())) {
            error = "Invalid string.";
            return 0;
        }
        std::memset(p, 0, MACRO_KEYS * 2);
        std::memcpy(p, keys, MACRO_KEYS * 2);
        break;
    }
    case FIELD_PATH_TEXT: {
        if (!check_edit_text(value, error))
            return 0;
        ax25_path scratch = {};
        if (!cvt_str_to_AX25_path(value.c_str(), &scratch)) {
            error = "Invalid path.";
            return 0;
        }
        store_text(p, f.size, value);
        break;
    }
    case FIELD_LINE_TEXT:
    case FIELD_WELCOME_LINE:
        if (!check_edit_text(value, error))
            return 0;
        store_text(p, f.size, value.empty() ? value : value + "\n");
        if (f.kind == FIELD_WELCOME_LINE)
            tidy_welcome_lines(work);
        break;
    case FIELD_DECIMAL:
    case FIELD_HEX: {
        uint32_t v = 0;
        if (!parse_cfg_number(value, v)) {
            error = "not a number (leading 0x implies HEX, leading 0 implies OCTAL)";
            return 0;
        }
        if (v < f.min || v > f.max) {
            char buf[96];
            std::snprintf(buf, sizeof buf, "Value %u (0x%02X) is out of range.", v, v);
            error = buf;
            if (f.kind == FIELD_HEX)
                std::snprintf(buf, sizeof buf, " The range is 0x%02X - 0x%02X.", f.min, f.max);
            else
                std::snprintf(buf, sizeof buf, " The range is %u - %u.", f.min, f.max);
            error += buf;
            return 0;
        }
        put_number(p, f.size, v);
        break;
    }
    case FIELD_FLAG: {
        uint16_t v = 0;
        if (!parse_flag(value, v)) {
            error = "must be YES or NO";
            return 0;
        }
        put_number(p, f.size, v);
        break;
    }
    case FIELD_DRIVES: {
        uint32_t mask = 0;
        for (char c : value) {
            char u = char(std::toupper(static_cast<unsigned char>(c)));
            if (u < 'A' || u > 'Z') {
                error = "Only drives A-Z are allowed";
                return 0;
            }
            mask |= 1u << (u - 'A');
        }
        put_number(p, f.size, mask);
        break;
    }
    }
    rec = work;
    return 1;
}
