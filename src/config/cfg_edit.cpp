// The configuration editor's main menu, the call-sign item and the save.
#include "config/cfg_edit.h"

#include <cstddef>
#include <cstring>

#include "ax25/ax25util.h"
#include "config/cfg_entry.h"
#include "core/keybd.h"
#include "core/velmorix.h"
#include "platform/host.h"
#include "textlib/textlib.h"
#include "ui/input_line.h"
#include "ui/user_int.h"
#include "windows/dos_wind.h"

config_record cfg_work;

const char *const LOCKED_ITEM_MESSAGE = "This paramater cannot be changed once program has started.";

namespace {

constexpr uint8_t MENU_FRAME_ATTR = 0x0F;
constexpr uint8_t MENU_TEXT_ATTR = 0x0E;
constexpr uint8_t CALL_BOX_ATTR = 0x30;
constexpr uint8_t SAVE_BOX_ATTR = 0x5F;
constexpr uint16_t SAVE_BOX_WIDTH = 29;
constexpr uint16_t CALL_TEXT_MAX = 9;

const char *yes_no(uint16_t flag) { return flag ? "YES" : "NO"; }

// The 21 lines of the menu, with the working copy's values.
void draw_menu(uint16_t wnd, const config_record &w)
{
    erase_doswindow(wnd);
    doswindow_puts(wnd, "   A.  I/O ports.\n");
    doswindow_puts(wnd, "   B.  Beacon Path & Message.\n");
    doswindow_puts(wnd, "   C.  Connection welcome message.\n");
    doswindow_puts(wnd, "   D.  Display Options.\n");
    doswindow_puts(wnd, "   E.  Remote Station Access.\n");
    doswindow_puts(wnd, "   F.  Function Key definitions.\n\n");
    doswindow_printf(wnd, "   G.  Call Sign .............................................. %s\n",
                     cvt_AX25_addr_to_str(&w.my_calls[0]));
    doswindow_printf(wnd, "   H.  Sound .................................................. %s\n",
                     w.sound_on ? "ON" : "OFF");
    doswindow_printf(wnd, "   I.  Log all connects/disconnects with times to file ........ %s\n",
                     yes_no(w.log_connects));
    doswindow_printf(wnd, "   J.  Accept messages with CRC ERRORS ........................ %s\n",
                     yes_no(w.accept_crc_errors));
    doswindow_printf(wnd, "   K.  TX Start Flags before data sent (each = ~6.66 mSec) .... %u.\n",
                     unsigned(w.tx_start_flags));
    doswindow_printf(wnd, "   L.  Maximum Retries ........................................ %u.\n",
                     unsigned(w.max_retries));
    doswindow_printf(wnd, "   M.  Frame ACKnowledge timeout ............... (seconds) .... %u.\n",
                     unsigned(w.ack_timeout));
    doswindow_printf(wnd, "   N.  Check data-link interval ................ (seconds) .... %u.\n",
                     unsigned(w.check_interval));
    doswindow_printf(wnd, "   O.  Beacon interval (0 = Beacon Off) ........ (seconds) .... %u.\n",
                     unsigned(w.beacon_interval));
    doswindow_printf(wnd, "   P.  Include retry DATA with POLL if data length is less than %u.\n",
                     unsigned(w.poll_data_threshold));
    doswindow_printf(wnd, "   Q.  Maximum outstanding frames before an ACK is expected ... %u.\n",
                     unsigned(w.max_outstanding));
    doswindow_printf(wnd, "   R.  Maximum packet data length ............................. %u.\n",
                     unsigned(w.max_packet_len));
    doswindow_printf(wnd, "   S.  Autowrap column when typing for TX (0 = Off) ........... %u.\n",
                     unsigned(w.autowrap_column));
    doswindow_printf(wnd, "   T.  TX/RX Data Log memory buffer size for each session ..... %u.\n",
                     unsigned(w.log_buffer_size));
    doswindow_printf(wnd, "   U.  Maximum number of concurrent sessions .................. %u.",
                     unsigned(w.n_sessions));
}

// A number item of the menu: its letter, entry title, field and range.
struct number_item {
    char letter;
    const char *title;
    size_t field;  // offset of the 16-bit field
    uint16_t min, max;
    bool locked_once_running;
};

const number_item NUMBER_ITEMS[] = {
    {'K', "TX Start Flags", offsetof(config_record, tx_start_flags), 2, 500, false},
    {'L', "Maximum Retries", offsetof(config_record, max_retries), 1, 500, false},
    {'M', "Frame ACK Timeout", offsetof(config_record, ack_timeout), 5, 3600, false},
    {'N', "Data-Link Check Interval", offsetof(config_record, check_interval), 5, 3600, false},
    {'O', "Beacon Interval", offsetof(config_record, beacon_interval), 0, 65535, false},
    {'P', "Poll w/data Threshold", offsetof(config_record, poll_data_threshold), 0, 257, false},
    {'Q', "Maximum Outstanding Frames", offsetof(config_record, max_outstanding), 1, 7, false},
    {'R', "Maximum Packet Length", offsetof(config_record, max_packet_len), 1, 256, false},
    {'S', "Autowrap Column", offsetof(config_record, autowrap_column), 0, 132, false},
    {'T', "Log Buffer Sizes", offsetof(config_record, log_buffer_size), 128, 8192, true},
    {'U', "Maximum Concurrent Sessions", offsetof(config_record, n_sessions), 1, 4, true},
};

// A toggle: the flag becomes 1 when it was 0, else 0.
int toggle(config_record &w, size_t offset)
{
    set_cfg_word(w, offset, cfg_word(w, offset) ? 0 : 1);
    return 1;
}

// Item D: the session number first, then that session's display screen.
int display_item(config_record &w)
{
    uint16_t session = 0;
    if (!edit_number("Select Display Session Number", session, 0, 3, RADIX_DECIMAL))
        return 0;
    return edit_display_options(session, w);
}

// One item of the menu; its result becomes the redraw flag.
int menu_item(uint16_t k, config_record &w)
{
    for (const number_item &item : NUMBER_ITEMS) {
        if (k != uint16_t(item.letter))
            continue;
        if (item.locked_once_running && program_start_time != 0) {
            show_config_error(LOCKED_ITEM_MESSAGE);
            return 0;
        }
        return edit_cfg_word(item.title, w, item.field, item.min, item.max, RADIX_DECIMAL);
    }
    switch (k) {
    case 'A':
        return edit_io_ports(w);
    case 'B':
        return edit_beacon(w);
    case 'C':
        return edit_welcome_message(w);
    case 'D':
        return display_item(w);
    case 'E':
        return edit_remote_access(w);
    case 'F':
        return edit_function_keys(w);
    case 'G':
        return edit_call_sign(w);
    case 'H':
        return toggle(w, offsetof(config_record, sound_on));
    case 'I':
        return toggle(w, offsetof(config_record, log_connects));
    case 'J':
        return toggle(w, offsetof(config_record, accept_crc_errors));
    default:
        return 0;
    }
}

// The save on Y: `cfg` takes the working copy, the file is rewritten whole.
// Returns whether the file was written; `call_changed` says whether the
// station call changed.
bool save_changes(const char *path, bool &call_changed)
{
    call_changed = !equal_AX25_addrs(&cfg.my_calls[0], &cfg_work.my_calls[0]);
    std::memcpy(&cfg, &cfg_work, sizeof cfg);
    if (write_config_file(path))
        return true;
    show_config_error("ERROR writing configuration to file.");
    return false;
}

} // namespace

uint16_t cfg_word(const config_record &rec, size_t offset)
{
    uint16_t v;
    std::memcpy(&v, reinterpret_cast<const char *>(&rec) + offset, sizeof v);
    return v;
}

void set_cfg_word(config_record &rec, size_t offset, uint16_t value)
{
    std::memcpy(reinterpret_cast<char *>(&rec) + offset, &value, sizeof value);
}

int edit_cfg_word(const char *title, config_record &rec, size_t offset, uint16_t min, uint16_t max, int radix)
{
    uint16_t value = cfg_word(rec, offset);
    if (!edit_number(title, value, min, max, radix))
        return 0;
    set_cfg_word(rec, offset, value);
    return 1;
}

uint16_t ask_save_changes()
{
    uint16_t lx = uint16_t((max_line_len - SAVE_BOX_WIDTH) / 2);
    uint16_t wnd = overlay_doswindow(config_page(), "Configuration Has Changed", lx, 8,
                                     uint16_t(lx + SAVE_BOX_WIDTH - 1), 14, SAVE_BOX_ATTR);
    doswindow_puts(wnd, "\n");
    doswindow_centers(wnd, "Save changes? [Y/N]");
    doswindow_puts(wnd, "\n\n");
    doswindow_centers(wnd, "[Esc] - Return to editor.");
    static const uint16_t answers[] = {'Y', 'y', 'N', 'n', KEY_ESC, 0};
    uint16_t k = config_wait_key(answers);
    close_doswindow(wnd);
    return k == 'y' ? 'Y' : k == 'n' ? 'N' : k;
}

int edit_call_sign(config_record &w)
{
    uint16_t wnd = overlay_doswindow(config_page(), "Call Sign", 1, 10, max_line_len, 12, CALL_BOX_ATTR);
    char text[CALL_TEXT_MAX + 1] = {};
    std::strncpy(text, cvt_AX25_addr_to_str(&w.my_calls[0]), CALL_TEXT_MAX);
    int changed = 0;
    for (;;) {
        if (!get_user_input(wnd, "Enter call sign : ", text, CALL_TEXT_MAX))
            break;
        ax25_addr call = w.my_calls[0];
        if (station_call_ok(text) && cvt_str_to_AX25_addr(text, &call)) {
            w.my_calls[0] = call;
            derive_session_calls(w);
            changed = 1;
            break;
        }
        show_config_error("Invalid call sign.");
    }
    close_doswindow(wnd);
    return changed;
}

int config_screen(const char *path)
{
    // With no terminal nobody can answer: there is nothing to edit.
    if (!host.display_terminal)
        return 0;
    tmp_txrx_wnd = input_wnd;
    save_screen();
    uint8_t page = config_page();
    uint16_t wnd = open_doswindow(page, "CONFIGURATION", 1, 1, max_line_len, full_view_bottom(page),
                                  MENU_FRAME_ATTR);
    set_doswindow_attr(wnd, MENU_TEXT_ATTR);
    show_doswindow(wnd);
    std::memcpy(&cfg_work, &cfg, sizeof cfg_work);
    bool redraw = true;
    bool call_changed = false;
    bool saved = false;
    for (;;) {
        if (redraw) {
            draw_menu(wnd, cfg_work);
            redraw = false;
        }
        uint16_t k = config_menu_choice("Enter choice (A-U), or [Esc] to exit.");
        if (k != KEY_ESC) {
            redraw = menu_item(k, cfg_work) != 0;
            continue;
        }
        if (std::memcmp(&cfg_work, &cfg, sizeof cfg) == 0)
            break;
        uint16_t answer = ask_save_changes();
        config_prompt_clear();
        if (answer == 'Y') {
            saved = save_changes(path, call_changed);
            break;
        }
        if (answer == 'N')
            break;
    }
    close_doswindow(wnd);
    restore_screen();
    tmp_txrx_wnd = 0;
    if (call_changed && program_start_time != 0)
        for (int s = 0; s < cfg_n_sessions(); ++s)
            paint_status_line(s);
    return saved;
}
