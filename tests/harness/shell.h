// Shell commands and files for the tests and the benchmarks: quoting, a
// command's output, a file's text.
#pragma once
#include <string>

// Shell-quotes one word.
std::string sh_quote(const std::string &s);

// Runs a shell command; its standard output.
std::string run_capture(const std::string &cmd);

// The whole file as text ("" when it cannot be read).
std::string file_contents(const std::string &path);
