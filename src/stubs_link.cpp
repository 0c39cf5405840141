// Stand-ins for the session display, which is being built at the same time.
// They keep a record of what the link layer showed, for the link tests:
// stub_session_text holds every text written to a session (wputtext, wputs,
// wprintf), stub_link_changes every notify_new_link_status call.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ui/user_int.h"

struct stub_link_change {
    int session;
    uint16_t old_state;
    uint16_t new_state;
};

std::string stub_session_text[4];
std::vector<stub_link_change> stub_link_changes;

uint16_t tmp_txrx_wnd = 0;

void wputtext(int session, int, const char *text, uint16_t length)
{
    stub_session_text[session].append(text, length);
}

void wputs(int session, int color_slot, char *text)
{
    wputtext(session, color_slot, text, uint16_t(std::strlen(text)));
}

void wprintf(int session, int color_slot, const char *format, ...)
{
    char str[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(str, sizeof str, format, ap);
    va_end(ap);
    wputs(session, color_slot, str);
}

void insure_at_col1(int session)
{
    std::string &t = stub_session_text[session];
    if (!t.empty() && t.back() != '\n')
        t += '\n';
}

void paint_status_line(int) {}

void show_tx_rx_state(int, int, int) {}

void notify_new_link_status(int session, uint16_t old_state, uint16_t new_state)
{
    stub_link_changes.push_back({session, old_state, new_state});
}

void notify_user(const char *) {}
