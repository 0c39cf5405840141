// The configuration record `cfg` and its file.
//
// `cfg` is a byte-for-byte image of the 1947-byte configuration file: packed,
// little-endian, several 16-bit fields at odd offsets. Start-up reads it once
// (read_config_file); afterwards only the configuration editor changes it and
// rewrites the file (write_config_file). Every other module reads the fields
// directly. The reader takes values as they are: users of a count that
// indexes a table clamp it where they use it (cfg_n_sessions,
// cfg_n_welcome_lines).
#pragma once
#include <cstddef>
#include <cstdint>

#include "ax25/ax25types.h"

constexpr size_t CONFIG_FILE_SIZE = 1947;
constexpr size_t CONFIG_HEADER_LEN = 40;
constexpr int N_SESSIONS_MAX = 4;
constexpr int N_FUNCTION_KEYS = 8;
constexpr int MACRO_KEYS = 76;
constexpr int CFG_TEXT_LEN = 76;
constexpr int N_WELCOME_LINES_MAX = 5;
constexpr int N_COLOR_SLOTS = 7;

// Slots of `session_colors`, in record order.
enum color_slot {
    COLOR_HIGHLIGHT = 0,
    COLOR_RX_HEADER = 1,
    COLOR_RX_INFO = 2,
    COLOR_RX_HEX = 3,
    COLOR_TX_INFO = 4,
    COLOR_INPUT_LINE = 5,
    COLOR_STATUS_LINE = 6,
};

#pragma pack(push, 1)
struct display_flags {
    uint16_t show_headers;
    uint16_t show_hex;
    uint16_t show_others;
};

struct config_record {
    char header[CONFIG_HEADER_LEN];
    ax25_addr my_calls[N_SESSIONS_MAX];
    uint16_t function_keys[N_FUNCTION_KEYS][MACRO_KEYS];
    char beacon_message[CFG_TEXT_LEN];
    char beacon_path[CFG_TEXT_LEN];
    char welcome_lines[N_WELCOME_LINES_MAX][CFG_TEXT_LEN];
    uint16_t n_welcome_lines;
    uint8_t session_colors[N_SESSIONS_MAX][N_COLOR_SLOTS];
    display_flags display_connected[N_SESSIONS_MAX];
    display_flags display_unconnected[N_SESSIONS_MAX];
    uint16_t tx_start_flags;
    uint16_t max_retries;
    uint16_t ack_timeout;
    uint16_t check_interval;
    uint16_t beacon_interval;
    uint16_t poll_data_threshold;
    uint16_t max_outstanding;
    uint16_t max_packet_len;
    uint16_t n_sessions;
    uint16_t autowrap_column;
    uint16_t log_buffer_size;
    uint32_t remote_drives;
    uint16_t sound_on;
    uint16_t accept_crc_errors;
    uint16_t remote_commands_allowed;
    uint16_t log_connects;
    uint16_t tx_port;
    uint8_t tx_bit;
    uint16_t ptt_port;
    uint8_t ptt_bit;
    uint16_t ptt_active_high;
    uint16_t rx_port;
    uint8_t rx_bit;
    uint16_t cd_port;
    uint8_t cd_bit;
    uint16_t cd_active_high;
    uint16_t init_port;
    uint8_t init_value;
};
#pragma pack(pop)

static_assert(sizeof(config_record) == CONFIG_FILE_SIZE, "the record is the file image");
static_assert(offsetof(config_record, ptt_port) == 1931, "odd-offset field");
static_assert(offsetof(config_record, init_value) == 1946, "last field");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the file is little-endian");

// The identification text at the start of every configuration file.
extern const char CONFIG_HEADER[CONFIG_HEADER_LEN];

extern config_record cfg;

// Loads `cfg` from the file, or creates the file with the defaults when it
// does not exist or is invalid (an invalid file is kept as <path>.bak).
// Messages go to the start-up window. Returns 1 when `cfg` is usable.
int read_config_file(const char *path, uint16_t *created);

// Stores `cfg` as the file: a temporary file beside it renamed over it.
// Returns non-zero on success; on failure errno says why.
int write_config_file(const char *path);

// `cfg` as the program finds it at start: the header text, zeros elsewhere.
void reset_config_record();

// Applies the defaults to the record (over reset_config_record's state).
void apply_default_config(config_record &rec);

// Derives `my_calls` elements 1 to 3 from element 0: SSID + index mod 16,
// every other bit of the SSID byte copied.
void derive_session_calls(config_record &rec);

// Sessions served: `n_sessions` clamped to 1 .. 4.
int cfg_n_sessions();
// Welcome lines to send: `n_welcome_lines` clamped to 0 .. 5.
int cfg_n_welcome_lines();

// Where read_config_file's messages go; start-up points it at the
// whole-screen window. Without a sink they go to standard output.
void set_config_message_sink(void (*sink)(const char *text));
