// Operator commands.
#include "core/commands.h"

#include <cstdio>

#include "core/velmorix.h"
#include "ui/scrn_cap.h"
#include "ui/user_int.h"
#include "windows/dos_wind.h"

namespace {

// Column of the LOG mark in the status line.
constexpr uint16_t LOG_MARK_COLUMN = 13;

} // namespace

void close_session_log(int s)
{
    char notice[256];
    std::snprintf(notice, sizeof notice, " Closing session %d log file  %s   (%lu bytes) ", s,
                  current_log_file[s], static_cast<unsigned long>(current_log_size[s]));
    notify_user(notice);
    close_log_file(s);
    set_doswindow_xy(status_wnd[s], LOG_MARK_COLUMN, 1);
    doswindow_puts(status_wnd[s], "   ");
}
