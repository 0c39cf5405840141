// Line-end conversion between the channel (CR) and the program (LF).
#pragma once
#include <cstddef>
#include <cstdio>

// Every LF among the first `length` bytes becomes CR.
void change_LFs_to_CRs(char *buffer, size_t length);
// Every CR among the first `length` bytes becomes LF.
void change_CRs_to_LFs(char *buffer, size_t length);

// The next character of a text file read for sending, CR LF read as LF,
// so that files made on DOS and on Linux send the same bytes; EOF at the end.
int read_text_char(std::FILE *file);
