// The modem backend the host settings choose, behind the port space.
//
// `modem = sim` joins the simulated channel `channel`; `modem = ports`
// opens the devices named for the PC ports; `modem = kiss` connects to the
// TNC named by `kiss` (the port space then shows a quiet line: no carrier,
// and keying goes nowhere). Start-up opens the modem once;
// the exit paths (normal end, SIGTERM, SIGHUP) close it, which releases the
// channel slot. Between frames the poll idles in host_modem_idle_wait.
#pragma once
#include <string>

// Opens and installs the backend. 0 with `error` set when it cannot.
int host_open_modem(std::string &error);
// Uninstalls and closes the backend; safe to call more than once.
void host_close_modem();
// What start-up should tell the operator about the modem (configured ports
// without a device), or an empty text.
std::string host_modem_notice();
// A notice that came up while running (the simulated channel was lost and
// joined again), or ""; each is given once.
std::string host_modem_take_notice();
// Sleeps up to max_ms (the poll passes 1) when nothing is to be done; the
// simulated channel returns as soon as another station keys.
void host_modem_idle_wait(int max_ms);
// True when the modem replays the channel's past with its true timing (the
// simulated channel): a receiver may leave between the frames of a key-up
// and come back later without losing the next frame.
bool host_modem_replays();
// True when a KISS TNC is the modem (`modem = kiss`): it takes whole
// frames and does the channel access itself.
bool host_modem_kiss();
// Idle waits so far (the status of a quiet poll; tests count them).
uint64_t host_modem_idle_waits();
