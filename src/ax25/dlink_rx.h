// Frame reception and dispatch: where received frames enter the link layer.
#pragma once
#include <cstdint>

#include "phys/rx_frame.h"

// Decodes and dispatches one received frame; copies what it keeps.
void AX25_level2_rx(rx_frame *raw);

// The session whose window shows frames addressed to none of our sessions.
uint16_t best_not_to_us_display_session();
