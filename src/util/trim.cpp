// Trailing white-space removal.
#include "util/trim.h"

#include <cstring>

#include "util/skpwite.h"

char *trim(char *text)
{
    size_t n = std::strlen(text);
    while (n && is_white(text[n - 1]))
        text[--n] = '\0';
    return text;
}
