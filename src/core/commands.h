// Operator commands: the handlers behind the Alt keys of the main loop that
// do more than open another module's screen.
#pragma once

// Closes the session's log with its notice and removes the LOG mark from the
// status line (the closing half of the Alt-L toggle; start-up calls it for
// every open log at exit).
void close_session_log(int session);
