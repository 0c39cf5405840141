// Heard lists.
#include "monitor/heard.h"

// The heard lists arrive with their own module; until then nothing is kept.
void log_heard(const ax25_frame *) {}
