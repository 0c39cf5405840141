// Token reader for command and path texts.
#pragma once
#include <cstddef>

// Copies the source up to the first white space, comma or end into `dest`
// (at most dest_size - 1 characters, the rest of the token is skipped),
// folds it to lower case and terminates it; then skips the commas that follow
// directly, then white space. Returns where the next token starts. So
// "a , b" yields "a", "" and "b".
const char *extract_token(const char *source, char *dest, size_t dest_size);
