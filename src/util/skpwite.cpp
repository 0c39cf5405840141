// White-space skipping.
#include "util/skpwite.h"

const char *skip_white(const char *text)
{
    while (*text && is_white(*text))
        ++text;
    return text;
}

char *skip_white(char *text)
{
    return const_cast<char *>(skip_white(static_cast<const char *>(text)));
}
