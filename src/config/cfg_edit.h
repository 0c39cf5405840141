// The configuration editor: the main menu of items A to U and the screens
// behind it (I/O ports, display options, beacon, welcome lines, remote
// access, function keys). Every screen edits the working copy `cfg_work`,
// never `cfg`; only the save on leaving the main menu copies the working
// copy into `cfg` and rewrites the file, whole (cfg_file's writer). Start-up
// opens the editor after creating a new file and from its start prompt, the
// main loop on Alt-O. All its key waits keep the radio side serviced.
#pragma once
#include <cstddef>
#include <cstdint>

#include "config/cfg_file.h"

// The editor's working copy, taken from `cfg` when the editor opens.
extern config_record cfg_work;

// The editor: menu, items, save question, save to `path`. 1 when the
// changes were saved to the file.
int config_screen(const char *path);

// The sub-screens; each returns non-zero when it changed something in `work`.
int edit_io_ports(config_record &work);
int edit_display_options(int session, config_record &work);
int edit_beacon(config_record &work);
int edit_welcome_message(config_record &work);
int edit_remote_access(config_record &work);
int edit_function_keys(config_record &work);
// Item G: the call sign of `work`, with the session calls derived from it.
int edit_call_sign(config_record &work);

// The save question: 'Y', 'N' or Esc.
uint16_t ask_save_changes();

// The colour entry of the display screen: 0x01 to 0x7F into `color`.
int edit_color(uint8_t &color, const char *title);
// Writes " Sample " in `color`, then a line end in the window attribute.
void show_color_sample(uint16_t wnd, uint8_t wnd_attr, uint8_t color);

// A port base address of this computer, 0 when absent: LPT1 to LPT4
// (slots 0 to 3), COM1 to COM4. On Linux a port is present when
// VELMORIX.INI maps a device to it and that device exists.
uint16_t host_lpt_base(int slot);
uint16_t host_com_base(int slot);

// A 16-bit field of the record at its offset (fields of the packed record
// may sit at odd addresses, so they are copied, never referenced).
uint16_t cfg_word(const config_record &rec, size_t offset);
void set_cfg_word(config_record &rec, size_t offset, uint16_t value);
// Number entry on a 16-bit field of the record, through a copy.
int edit_cfg_word(const char *title, config_record &rec, size_t offset, uint16_t min, uint16_t max, int radix);

// The message of the locked items.
extern const char *const LOCKED_ITEM_MESSAGE;
