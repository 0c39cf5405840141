// Session user interface: display preparation and restoration.
#include "ui/user_int.h"

#include "core/velmorix.h"
#include "platform/video.h"
#include "textlib/textlib.h"
#include "windows/dos_wind.h"

uint16_t max_line_len = 0;
uint8_t saved_dos_attr = 0x07;
uint8_t saved_video_mode = 0;

namespace {

// Video modes the 43/50-line request tries, in order.
constexpr uint8_t MODE_COLOR_80 = 3;
constexpr uint8_t MODE_BW_80 = 2;

} // namespace

void initialize_display(uint8_t lines_option)
{
    scrinit(2);
    saved_dos_attr = uint8_t(_getcaxy_page(get_posx_page(0), get_posy_page(0), 0) >> 8);
    if (lines_option) {
        saved_video_mode = bios_get_videomode();
        bios_set_videomode(MODE_COLOR_80);
        if (bios_get_videomode() != MODE_COLOR_80)
            bios_set_videomode(MODE_BW_80);
        uint8_t mode = bios_get_videomode();
        if (mode == MODE_COLOR_80 || mode == MODE_BW_80)
            bios_request_rows(lines_option);
        scrinit(2);
    }
    for (uint8_t page = 0; page <= max_video_page(); ++page)
        hide_cursor_page(page);
    max_line_len = _get_page_rightx(0);
    if (max_line_len > 132)
        max_line_len = 132;
}

void clean_up_display()
{
    monitor_wnd = close_doswindow(monitor_wnd);
    input_wnd = close_doswindow(input_wnd);
    for (int s = 0; s < N_SESSION_WINDOWS; ++s) {
        status_wnd[s] = close_doswindow(status_wnd[s]);
        output_wnd[s] = close_doswindow(output_wnd[s]);
    }
    if (saved_video_mode) {
        bios_set_videomode(saved_video_mode);
        scrinit(2);
    }
    _set_page_attr(0, saved_dos_attr);
    erase_page(1, 1, _get_page_rightx(0), _get_page_bottomy(0), 0);
    cursorxy_page(1, 1, 0);
    show_cursor_page(0);
}
