// The help screen: every operator command key, the reference table of the
// keyboard interface (the keys themselves are dispatched by the main loop).
#include "config/cfg_file.h"
#include "screens/info_frame.h"
#include "screens/screens.h"
#include "windows/dos_wind.h"

namespace {

const char *const HELP_TITLE = "Velmorix Help";

// Written one after the other; the last line leaves the output two columns
// into the next row, where the start-up note follows.
const char *const help_lines[] = {
    "  Alt-A  About this program\n",
    "  Alt-B  Send Beacon\n",
    "  Alt-C  Connect\n",
    "  Alt-D  Disconnect\n",
    "  Alt-O  Configuration Options\n",
    "  Alt-H  Help (shows this screen)\n",
    "  Alt-R  Remote commands available\n",
    "  Alt-P  Pause entire screen (continues  receiving)\n",
    "  Alt-F  Write session's current screen to file\n",
    "  Alt-W  Write session's entire screen scroll-back buffer to file\n",
    "  Alt-L  Log session's I/O to a text file (Use for downloads)\n",
    "  Alt-U  Upload (send) a text file\n",
    "  Alt-J  Stations recently heard (updated real-time)\n",
    "  Alt-N  Nodes recently heard (updated real-time)\n",
    "  Alt-E  Erase BOTH Stations Heard AND Nodes Heard lists\n",
    "  Alt-S  Show system status (updated real-time)\n",
    "  Alt-M  Send Datagram Message (no receipt acknowledgement)\n",
    "  F1-F8  User defined keyboard macros\n",
    "  F10    Switch session that keyboard goes to\n",
    "  Alt-Z  DOS shell (I/O lost while at DOS)\n",
    "  Alt-X  Exit Velmorix                     PGUP/DN Scrollback page at a time\r\n  ",
};

const char *const STARTUP_NOTE = "For start-up options, run VELMORIX /?";
const char *const LAST_NOTE = "    UP,DOWN Scrollback line at a time";

} // namespace

void help_screen()
{
    info_frame frame = open_info_frame(HELP_TITLE, cfg.session_colors[0][COLOR_RX_INFO]);
    uint16_t wnd = frame.main_wnd;
    for (const char *line : help_lines)
        doswindow_puts(wnd, line);
    uint8_t attr = get_doswindow_attr(wnd);
    set_doswindow_attr(wnd, cfg.session_colors[0][COLOR_HIGHLIGHT]);
    doswindow_puts(wnd, STARTUP_NOTE);
    set_doswindow_attr(wnd, attr);
    doswindow_puts(wnd, LAST_NOTE);
    wait_in_info_frame();
    close_info_frame(frame);
}
