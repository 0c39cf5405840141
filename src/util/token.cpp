// Token reader.
#include "util/token.h"

#include <cctype>

#include "util/skpwite.h"

const char *extract_token(const char *source, char *dest, size_t dest_size)
{
    size_t n = 0;
    while (*source && !is_white(*source) && *source != ',') {
        if (n + 1 < dest_size)
            dest[n++] = char(std::tolower(static_cast<unsigned char>(*source)));
        ++source;
    }
    if (dest_size)
        dest[n] = '\0';
    while (*source == ',')
        ++source;
    return skip_white(source);
}
