// Remote station services as the link layer sees them: the call points
// through which received information reaches the remote command interpreter
// and the mailbox, and through which a disconnect closes the mailbox.
//
// The link layer (deliver_info, link_down, close_AX25_link) calls these;
// the command interpreter, the mailbox files and the directory and TYPE
// services arrive with the remote module and fill these bodies in.
#pragma once
#include <cstdint>

// Runs one command line of a connected station; `text` is the line after its
// two backslashes, NUL-terminated, line ends as line feeds.
void remote_command(int session, char *text);
// Captures received information (line ends as line feeds) into the
// session's mailbox when one is open.
void mailbox_capture(int session, const char *bytes, uint16_t length);
// Closes the session's mailbox when it is open; a text (or nullptr for none)
// also tells the remote station.
void close_mail(int session, const char *text);
