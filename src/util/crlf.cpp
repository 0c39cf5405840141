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

int read_text_char(std::FILE *file)
{
    int c = std::fgetc(file);
    if (c != '\r')
        return c;
    int next = std::fgetc(file);
    if (next == '\n')
        return '\n';
    if (next != EOF)
        std::ungetc(next, file);
    return c;
}
