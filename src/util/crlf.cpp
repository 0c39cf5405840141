// Line-end conversion.
#include "util/crlf.h"

void change_LFs_to_CRs(char *buffer, size_t length)
{
    for (size_t i = 0; i < length; ++i)
        if (buffer[i] == '\n')
            buffer[i] = '\r';
}

void change_CRs_to_LFs(char *buffer, size_t length)
{
    for (size_t i = 0; i < length; ++i)
        if (buffer[i] == '\r')
            buffer[i] = '\n';
}
