// Line-end conversion between the channel (CR) and the program (LF).
#pragma once
#include <cstddef>

// Every LF among the first `length` bytes becomes CR.
void change_LFs_to_CRs(char *buffer, size_t length);
// Every CR among the first `length` bytes becomes LF.
void change_CRs_to_LFs(char *buffer, size_t length);
