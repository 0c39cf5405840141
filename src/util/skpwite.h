// White-space skipping shared by every text parser.
#pragma once

// Space, tab, line feed, vertical tab, form feed, carriage return.
inline bool is_white(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Position of the first character that is not white space (or of the NUL).
const char *skip_white(const char *text);
char *skip_white(char *text);
