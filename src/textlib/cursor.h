// Page cursors and the visible (hardware) cursor.
//
// Each page's cursor is one linear number (`cursorp`). The writing primitives
// change only that number; the visible cursor on the shown page follows it
// only through the calls here, display_page and the end of a scroll_page
// string, so character output makes no call into the host.
#pragma once
#include <cstdint>

// Moves the page's cursor to (x, y) and places the visible cursor.
void cursorxy_page(uint16_t x, uint16_t y, uint8_t page);
// Column of the page's cursor.
uint16_t get_posx_page(uint8_t page);
// Row of the page's cursor.
uint16_t get_posy_page(uint8_t page);
// Column and row of the page's cursor.
void get_cursor_pos_page(uint16_t *x, uint16_t *y, uint8_t page);
// Records a linear position as the page's BIOS cursor and, on the shown page
// with its cursor on, moves the visible cursor there; cursorp is unchanged.
void setcur_page(uint16_t position, uint8_t page);
// Turns the page's cursor on and places it.
void show_cursor_page(uint8_t page);
// Turns the page's cursor off; on the shown page the visible cursor is parked.
void hide_cursor_page(uint8_t page);
