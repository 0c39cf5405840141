// Session user interface: the display as the sessions see it.
//
// Owns the start-up preparation and the exit restoration of the display
// (initialize_display, clean_up_display) and the line length every output
// line is cut at (max_line_len). The session windows, status lines and
// notices build on these.
#pragma once
#include <cstdint>

// Screen width taken at initialisation (page 0's right edge), at most 132.
extern uint16_t max_line_len;
// Attribute of the cell under page 0's cursor at start-up.
extern uint8_t saved_dos_attr;
// The video mode in force at start-up when the program changed it, else 0.
extern uint8_t saved_video_mode;

// Prepares the display; lines_option is 43 or 50 when asked for, else 0.
void initialize_display(uint8_t lines_option);
// Closes the layout's windows and leaves page 0 blank for the shell.
void clean_up_display();
