// Signals: the host's replacement for the PC's break and critical-error vectors.
//
// Ctrl-C and Ctrl-\ never stop the program (the terminal is raw, and the
// signals are ignored besides). SIGTERM and SIGHUP only set a flag; the next
// poll pass or key wait sees it and ends the program in order. No handler
// touches program data.
#pragma once

void host_install_signal_handlers();
// True once SIGTERM or SIGHUP has arrived.
bool host_stop_requested();
// The signal that asked for the stop, or 0.
int host_stop_signal();
// Forgets a stop asked for (a fresh start of every module's state).
void host_forget_stop_request();

// What a key wait does when a stop was requested: the core installs the
// orderly shutdown; without one the program exits with status 0 (the exit
// handlers restore the terminal).
void host_set_stop_handler(void (*handler)());
// Runs the stop handler when a stop was requested; returns otherwise.
void host_check_stop();
