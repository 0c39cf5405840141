// The frame the status, help and about screens share: over a screen save, a
// main window from the top row to the row above the last, and a one-row
// footer on the last row with the way out centred in session 0's highlight
// colour. The screens write their content into the main window.
#pragma once
#include <cstdint>

struct info_frame {
    uint16_t main_wnd;
    uint16_t footer_wnd;
};

// Saves the screen and opens both windows on the page shown now; a title
// gives the main window a frame.
info_frame open_info_frame(const char *title, uint8_t attr);
// Waits for any key (taken from the queue) while the poll pass runs.
void wait_in_info_frame();
// Closes both windows and restores the screen.
void close_info_frame(info_frame &frame);
