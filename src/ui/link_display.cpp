// The links as the session windows and status lines show them.
#include "ui/link_display.h"

#include <cstdio>

#include "ax25/ax25lapb.h"
#include "ax25/ax25util.h"
#include "config/cfg_file.h"
#include "core/sound.h"
#include "core/velmorix.h"
#include "textlib/scrinit.h"
#include "ui/user_int.h"
#include "util/crlf.h"
#include "windows/dos_wind.h"

namespace {

// The indicator starts this many columns left of the page's right edge
// and takes eight cells; the version mark of a 2.2 link takes the five
// before it (between the link field and the indicator).
constexpr uint16_t WINDOW_INDICATOR_OFFSET = 15;
constexpr int WINDOW_INDICATOR_CELLS = 8;
constexpr uint16_t VERSION_MARK_OFFSET = 20;
// Tones of a connection attempt on a busy session and of a datagram.
constexpr uint32_t CONNECT_ATTEMPT_HZ = 3000, CONNECT_ATTEMPT_TICKS = 6;
constexpr uint32_t DATAGRAM_HZ = 4500, DATAGRAM_TICKS = 3;

} // namespace

// Modulo 8 one cell per sequence number; modulo 128, where 128 numbers do
// not fit, the frames built and not acknowledged and the window, "12/32",
// after the mark "v2.2" (blank for any other link, as the status line
// always had it).
void show_window_slots(int session)
{
    uint16_t wnd = status_wnd[session];
    if (!wnd)
        return;
    char indicator[WINDOW_INDICATOR_CELLS + 1];
    const link_control &l = AX25_control[session];
    bool v22 = connected(session) && l.version == AX25_V22;
    set_doswindow_xy(wnd, uint16_t(_get_page_rightx(0) - VERSION_MARK_OFFSET), 1);
    doswindow_puts(wnd, v22 ? "v2.2 " : "     ");
    if (v22) {
        std::snprintf(indicator, sizeof indicator, "%3u/%-4u", unsigned(uint8_t(l.n_slots_used)),
                      unsigned(uint8_t(link_window(session))));
    } else {
        for (int i = 0; i < WINDOW_INDICATOR_CELLS; ++i)
            indicator[i] = !connected(session) ? ' ' : frame_slots[session][i] ? SLOT_FILLED_GLYPH : SLOT_EMPTY_GLYPH;
        indicator[WINDOW_INDICATOR_CELLS] = '\0';
    }
    set_doswindow_xy(wnd, uint16_t(_get_page_rightx(0) - WINDOW_INDICATOR_OFFSET), 1);
    doswindow_puts(wnd, indicator);
}

void show_datagram(int s, ax25_frame *frame)
{
    start_tone(DATAGRAM_HZ, DATAGRAM_TICKS);
    insure_at_col1(s);
    wprintf(s, COLOR_HIGHLIGHT, "Datagram from %s", cvt_AX25_addr_to_str(&frame->src));
    uint16_t n = frame->n_digis > MAX_DIGIS ? MAX_DIGIS : frame->n_digis;
    if (n) {
        wprintf(s, COLOR_HIGHLIGHT, " [via");
        for (uint16_t i = 0; i < n; ++i)
            wprintf(s, COLOR_HIGHLIGHT, "%c%s", i ? ',' : ' ', cvt_AX25_addr_to_str(&frame->digis[i]));
        wprintf(s, COLOR_HIGHLIGHT, "]");
    }
    wprintf(s, COLOR_HIGHLIGHT, ":\n");
    char *text = reinterpret_cast<char *>(frame->info);
    change_CRs_to_LFs(text, frame->info_len);
    wputtext(s, COLOR_RX_INFO, text, frame->info_len);
    change_LFs_to_CRs(text, frame->info_len);
}

void show_connection_attempt(int s, const ax25_addr *from)
{
    start_tone(CONNECT_ATTEMPT_HZ, CONNECT_ATTEMPT_TICKS);
    insure_at_col1(s);
    wprintf(s, COLOR_HIGHLIGHT, "(Connection attempt from %s)\n", cvt_AX25_addr_to_str(from));
}

void show_link_fault(int s, link_fault what, uint16_t detail)
{
    switch (what) {
    case link_fault::FRAME_REJECT_RECEIVED:
        wprintf(s, COLOR_HIGHLIGHT, "** Fatal -- Frame reject received.  Resetting link...\n");
        break;
    case link_fault::BAD_NR:
        insure_at_col1(s);
        wprintf(s, COLOR_HIGHLIGHT, "** Fatal -- Bad N(R) received.  Resetting link...\n");
        break;
    case link_fault::FRAME_REJECT_SENT:
        insure_at_col1(s);
        wprintf(s, COLOR_HIGHLIGHT, "** Frame reject sent: %u information bytes, at most %u taken.\n",
                unsigned(detail), unsigned(AX25_MAX_INFO));
        break;
    }
}

void show_link_reset_by_peer(int s)
{
    insure_at_col1(s);
    wprintf(s, COLOR_HIGHLIGHT, "** Link reset by the other station.\n");
}
