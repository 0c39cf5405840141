// Operator commands: the handlers behind the Alt keys of the main loop that
// do more than open another module's screen. They act on the keyboard
// session, ask their questions on the input line with get_user_input and
// report with notify_user. Each prompt keeps its last answer for the whole
// run, so the operator can recall it with F1 or F3.
#pragma once
#include <cstdint>

// Alt-C: connect the session to a path the operator types.
void connect_command(int session);
// Alt-D: disconnect (asks first; a second Alt-D while disconnecting ends at once).
void disconnect_command(int session);
// Alt-X confirmation; 1 for yes.
int confirm_exit();
// Disconnect confirmation; 1 for yes.
int confirm_disconnect();
// Alt-P: freezes the screen until a key, the radio side kept running.
void pause_command();
// Alt-M: a one-off message to a path.
void datagram_command();
// Alt-U: sends a text file on the session's link.
void upload_command(int session);
// Alt-L: opens or closes the session's log.
void toggle_session_log(int session);
// Closes the session's log with its notice and removes the LOG mark from
// the status line (start-up calls it for every open log at exit).
void close_session_log(int session);
// Alt-F: writes the session window to a file.
void snapshot_command(int session);
// Alt-W: writes the session's scroll-back to a file.
void scrollback_dump_command(int session);
// Alt-Z: runs the operator's shell.
void dos_shell_command();
// The output file question: the name, then Overwrite/Append/Cancel when it
// exists. 1 to go ahead (with *append set for Append).
int ask_output_file(const char *prompt, char *name, int *append);
