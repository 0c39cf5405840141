// The shown page.
//
// Owns which page is on the screen and which page the program last chose.
// Showing a page only switches the host's displayed page and places the
// visible cursor; no cells are copied.
#pragma once
#include <cstdint>

extern uint8_t _curr_display_page;    // page on the screen now
extern uint8_t logical_display_page;  // page last chosen with display_page
extern uint8_t unsaved_display_page;  // page to return to after a saved page

// Chooses a page and shows it when the adapter has it.
void display_page(uint8_t page);
// The page last chosen with display_page.
uint8_t get_display_page();
// The page to return to after a saved page.
uint8_t get_unsaved_display_page();
