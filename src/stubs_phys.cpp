// Stand-ins for the display and link-layer functions the modem calls,
// until their own modules are built.
#include "ax25/dlink_rx.h"
#include "ui/user_int.h"

void AX25_level2_rx(rx_frame *) {}
uint16_t best_not_to_us_display_session() { return 0; }
void show_tx_rx_state(int, int, int) {}
void wprintf(int, int, const char *, ...) {}
