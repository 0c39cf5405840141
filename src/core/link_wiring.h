// The program's answer to the link layer's events: which part of the
// program takes each (the session display, the remote services, the
// monitor), in the order the operator sees them.
#pragma once

// Registers the program's table with the link layer (at start-up).
void install_link_events();
