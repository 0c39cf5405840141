// Remote station services: the command interpreter, the mailbox and the
// replies. The directory listing and file typing live in remote_dir.cpp.
#include "remote/remote.h"

#include <cstdarg>

#include "ax25/ax25lapb.h"
#include "config/cfg_file.h"
#include "ui/user_int.h"

void printf_across_link(int s, const char *format, ...)
{
    char text[256];
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    if (n < 0)
        return;
    uint16_t length = uint16_t(n < int(sizeof text) ? n : int(sizeof text) - 1);
    wputtext(s, COLOR_TX_INFO, text, length);
    if (connected(s))
        link_send(s, text, length);
}

// Not yet built: the interpreter answers nothing and no mailbox opens.
void remote_command(int, char *) {}
void mailbox_capture(int, const char *, uint16_t) {}
void close_mail(int, const char *) {}
void remote_help_screen() {}
void check_mailbox_timeouts() {}
