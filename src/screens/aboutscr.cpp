// The about screen: a page of notes on what Velmorix is, what it needs and
// how to report a problem, yellow on blue without a frame.
#include "screens/info_frame.h"
#include "screens/screens.h"
#include "windows/dos_wind.h"

namespace {

// Yellow on blue, whatever the session colours are.
constexpr uint8_t ABOUT_ATTR = 0x1E;

const char *const about_lines[] = {
    "\n",
    "  Velmorix is a full-screen packet-radio terminal for amateur radio stations.\n",
    "  It does the whole job in software: the HDLC modem timed bit by bit, the\n",
    "  AX.25 link layer with up to four connected sessions, beacons, datagrams and\n",
    "  digipeating, a channel monitor with NET/ROM decoding, heard lists, remote\n",
    "  commands for connected stations, a mailbox, logs and scroll-back.\n",
    "\n",
    "  What it needs: a terminal of at least 80 columns and 24 rows, and a radio\n",
    "  behind a simple 1200 bit/s modem on four parallel- or serial-port lines\n",
    "  (modem = ports in VELMORIX.INI), or the simulated channel that every\n",
    "  Velmorix on this machine can join, which it uses when nothing else is set.\n",
    "\n",
    "  Reporting a problem: write down the version on the title screen, what you\n",
    "  did and what the screen showed (Alt-F writes the session window to a file,\n",
    "  Alt-W its scroll-back). Keep VELMORIX.CFG, VELMORIX.INI and VMCONLOG.TXT\n",
    "  from the station directory, and give all of it to whoever maintains your\n",
    "  copy of Velmorix, so that the problem can be seen again.\n",
    "\n",
    "  Velmorix is given freely, in the spirit of Amateur Radio.  73!\n",
    "\n",
    "                                                  -- The Velmorix developers\n",
};

} // namespace

void about_screen()
{
    info_frame frame = open_info_frame(nullptr, ABOUT_ATTR);
    for (const char *line : about_lines)
        doswindow_puts(frame.main_wnd, line);
    wait_in_info_frame();
    close_info_frame(frame);
}
