// The TX and RX lights.
#include "phys/tx_rx_lights.h"

namespace {

void (*lights)(int session, int on, int receiving) = nullptr;

} // namespace

void set_tx_rx_lights(void (*show)(int session, int on, int receiving)) { lights = show; }

void show_tx_rx_lights(int session, int on, int receiving)
{
    if (lights)
        lights(session, on, receiving);
}
