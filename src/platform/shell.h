// The operator's shell: the terminal handed back, $SHELL (else /bin/sh) run
// interactively, the terminal taken over again afterwards.
#pragma once
#include <string>

// Runs the shell and waits for it. 1 when it ran; 0 when it could not be
// started. `shell` receives the program that was (or could not be) run.
int host_run_shell(std::string &shell);
