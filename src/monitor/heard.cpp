// Heard lists (placeholder bodies until the lists are built).
#include "monitor/heard.h"

heard_list stations_heard;
heard_list nodes_heard;

void log_heard(const ax25_frame *) {}
void display_stations(uint16_t, int) {}
void display_nodes(uint16_t, int) {}
void clear_heard_lists() {}
const char *heard_time_text(std::time_t) { return ""; }
const uint16_t *stations_screen() { return nullptr; }
const uint16_t *nodes_screen() { return nullptr; }
void clear_heard_screen() {}
