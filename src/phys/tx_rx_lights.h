// The TX and RX lights: the transmitters and receivers say here when they
// key up and when they receive; how that shows (the status lines) is the
// display's, which core registers at start-up. Until then, and in the tools
// and benchmarks that drive this floor alone, nothing shows.
#pragma once

// Registers what shows the lights (null: nothing shows).
void set_tx_rx_lights(void (*show)(int session, int on, int receiving));

// The transmitter of `session` is keyed (on = 1) or released; `receiving`:
// a reception is under way.
void show_tx_rx_lights(int session, int on, int receiving);
