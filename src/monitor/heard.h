// Heard lists: the stations and nodes recently heard on the channel.
//
// Frame reception reports every decoded frame here before it is shown or
// acted on.
#pragma once

#include "ax25/ax25frame.h"

// Updates the heard lists with a decoded frame.
void log_heard(const ax25_frame *frame);
