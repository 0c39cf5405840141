// Remote station services: no command interpreter and no mailbox yet, so a
// command line is not answered, nothing is captured and no mailbox is ever
// open to close. The remote module replaces these bodies.
#include "remote/remote.h"

// No interpreter yet: the command line is shown in the session window only.
void remote_command(int, char *) {}

// No mailbox is ever open yet: nothing to capture.
void mailbox_capture(int, const char *, uint16_t) {}

// No mailbox is ever open yet: nothing to close.
void close_mail(int, const char *) {}
