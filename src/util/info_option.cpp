// The usage and version arguments shared by the program and its tools.
#include "util/info_option.h"

#include <cstring>
#include <initializer_list>

info_request info_option(const char *arg)
{
    for (const char *usage : {"/?", "-h", "--help"})
        if (std::strcmp(arg, usage) == 0)
            return info_request::USAGE;
    if (std::strcmp(arg, "--version") == 0)
        return info_request::VERSION;
    return info_request::NONE;
}
