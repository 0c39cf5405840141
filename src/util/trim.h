// Trailing white-space removal.
#pragma once

// Removes trailing white space in place; returns the text.
char *trim(char *text);
