// The shared frame of the information screens.
#include "screens/info_frame.h"

#include "config/cfg_file.h"
#include "core/keybd.h"
#include "core/mainloop.h"
#include "screens/screens.h"
#include "textlib/textlib.h"
#include "ui/input_line.h"
#include "ui/user_int.h"
#include "windows/dos_wind.h"

info_frame open_info_frame(const char *title, uint8_t attr)
{
    save_screen();
    uint8_t page = get_display_page();
    uint16_t bottom = _get_page_bottomy(page);
    info_frame frame{};
    frame.main_wnd = open_doswindow(page, title, 1, 1, max_line_len, full_view_bottom(page), attr);
    frame.footer_wnd = open_doswindow(page, nullptr, 1, bottom, max_line_len, bottom,
                                      cfg.session_colors[0][COLOR_HIGHLIGHT]);
    doswindow_centers(frame.footer_wnd, INFO_SCREEN_PROMPT);
    return frame;
}

void wait_in_info_frame()
{
    get_key(process_rx_tx_io);
}

void close_info_frame(info_frame &frame)
{
    frame.footer_wnd = close_doswindow(frame.footer_wnd);
    frame.main_wnd = close_doswindow(frame.main_wnd);
    restore_screen();
}
