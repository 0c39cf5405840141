// The I/O port options screen (item A of the editor) and the list of the
// port base addresses this computer has.
#include <cstddef>
#include <sys/stat.h>

#include "config/cfg_edit.h"
#include "config/cfg_entry.h"
#include "core/keybd.h"
#include "core/velmorix.h"
#include "platform/host.h"
#include "ui/user_int.h"
#include "windows/dos_wind.h"

namespace {

constexpr uint8_t PORTS_ATTR = 0x70;

// The PC's base addresses behind each slot (platform note, section 3).
constexpr uint16_t LPT_BASES[3] = {0x378, 0x278, 0x3BC};
constexpr uint16_t COM_BASES[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};

bool device_exists(const std::string &device)
{
    struct stat st;
    return !device.empty() && ::stat(device.c_str(), &st) == 0;
}

// A port item: a 16-bit port field or a one-byte bit mask, by offset.
struct port_item {
    char letter;
    const char *title;
    size_t field;
    bool is_bit;
    uint16_t min, max;
};

const port_item PORT_ITEMS[] = {
    {'A', "Transmit Port", offsetof(config_record, tx_port), false, 0x001, 0x7FF},
    {'B', "Transmit Bit", offsetof(config_record, tx_bit), true, 0x01, 0xFF},
    {'C', "PTT Port", offsetof(config_record, ptt_port), false, 0x001, 0x7FF},
    {'D', "PTT Bit", offsetof(config_record, ptt_bit), true, 0x01, 0xFF},
    {'F', "Receive Port", offsetof(config_record, rx_port), false, 0x001, 0x7FF},
    {'G', "Receive Bit", offsetof(config_record, rx_bit), true, 0x01, 0xFF},
    {'H', "Carrier Detect Port", offsetof(config_record, cd_port), false, 0x001, 0x7FF},
    {'I', "Carrier Detect Bit", offsetof(config_record, cd_bit), true, 0x01, 0xFF},
    {'K', "Initialize Port", offsetof(config_record, init_port), false, 0x000, 0x7FF},
    {'L', "Initialize to", offsetof(config_record, init_value), true, 0x00, 0xFF},
};

const char *high_low(uint16_t flag) { return flag ? "HIGH" : "LOW"; }

void draw_ports(uint16_t wnd, const config_record &w)
{
    erase_doswindow(wnd);
    set_doswindow_xy(wnd, 1, 2);
    doswindow_printf(wnd, " A.  Transmit Port ........................... 0x%03X\n", unsigned(w.tx_port));
    doswindow_printf(wnd, " B.  Transmit Bit ............................ 0x%02X\n", unsigned(w.tx_bit));
    doswindow_printf(wnd, " C.  PTT Port ................................ 0x%03X\n", unsigned(w.ptt_port));
    doswindow_printf(wnd, " D.  PTT Bit ................................. 0x%02X\n", unsigned(w.ptt_bit));
    doswindow_printf(wnd, " E.  PTT on when bit is ...................... %s\n", high_low(w.ptt_active_high));
    doswindow_printf(wnd, " F.  Receive Port ............................ 0x%03X\n", unsigned(w.rx_port));
    doswindow_printf(wnd, " G.  Receive Bit ............................. 0x%02X\n", unsigned(w.rx_bit));
    doswindow_printf(wnd, " H.  Carrier Detect Port ..................... 0x%03X\n", unsigned(w.cd_port));
    doswindow_printf(wnd, " I.  Carrier Detect Bit ...................... 0x%02X\n", unsigned(w.cd_bit));
    doswindow_printf(wnd, " J.  Carrier detected when bit is ............ %s\n", high_low(w.cd_active_high));
    doswindow_printf(wnd, " K.  Initialize Port at startup (0 = None) ... 0x%03X\n", unsigned(w.init_port));
    doswindow_printf(wnd, " L.  Initialize to value ..................... 0x%02X\n\n", unsigned(w.init_value));
    doswindow_puts(wnd, " Base addresses of LPT and COM ports found in THIS computer:\n");
    for (int n = 0; n < 4; ++n)
        if (uint16_t a = host_lpt_base(n))
            doswindow_printf(wnd, "    LPT%d:0x%03X", n + 1, unsigned(a));
    doswindow_puts(wnd, "\n");
    for (int n = 0; n < 4; ++n)
        if (uint16_t a = host_com_base(n))
            doswindow_printf(wnd, "    COM%d:0x%03X", n + 1, unsigned(a));
}

// One item; its result becomes the redraw flag.
int port_option(uint16_t k, config_record &w)
{
    if ((k == 'K' || k == 'L') && program_start_time != 0) {
        show_config_error(LOCKED_ITEM_MESSAGE);
        return 0;
    }
    if (k == 'E') {
        w.ptt_active_high = w.ptt_active_high ? 0 : 1;
        return 1;
    }
    if (k == 'J') {
        w.cd_active_high = w.cd_active_high ? 0 : 1;
        return 1;
    }
    for (const port_item &item : PORT_ITEMS) {
        if (k != uint16_t(item.letter))
            continue;
        if (!item.is_bit)
            return edit_cfg_word(item.title, w, item.field, item.min, item.max, RADIX_HEX);
        uint8_t *bit = reinterpret_cast<uint8_t *>(&w) + item.field;
        uint16_t value = *bit;
        if (!edit_number(item.title, value, item.min, item.max, RADIX_HEX))
            return 0;
        *bit = uint8_t(value & 0xFF);
        return 1;
    }
    return 0;
}

} // namespace

uint16_t host_lpt_base(int slot)
{
    if (slot < 0 || slot >= 3)
        return 0;
    return device_exists(host.lpt[slot]) ? LPT_BASES[slot] : 0;
}

uint16_t host_com_base(int slot)
{
    if (slot < 0 || slot >= 4)
        return 0;
    return device_exists(host.com[slot]) ? COM_BASES[slot] : 0;
}

int edit_io_ports(config_record &w)
{
    uint16_t a = uint16_t((max_line_len - 52) / 2);
    uint16_t wnd = overlay_doswindow(config_page(), "I/O Port Options", uint16_t(a - 5), 4, uint16_t(a + 57), 21,
                                     PORTS_ATTR);
    int changed = 0;
    bool redraw = true;
    for (;;) {
        if (redraw) {
            draw_ports(wnd, w);
            redraw = false;
        }
        uint16_t k = config_menu_choice("Enter choice (A-L), or [Esc] to exit.");
        if (k == KEY_ESC)
            break;
        redraw = port_option(k, w) != 0;
        if (redraw)
            changed = 1;
    }
    close_doswindow(wnd);
    return changed;
}
