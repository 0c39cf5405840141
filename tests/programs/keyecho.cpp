// Key echo for the terminal tests: opens the terminal and writes every key
// code the keyboard layer reads, one per line in hex, to the file descriptor
// named on the command line ("ready" first). It runs until SIGTERM or SIGHUP.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/keybd.h"
#include "platform/signals.h"
#include "platform/terminal.h"

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    int fd = std::atoi(argv[1]);
    host_install_signal_handlers();
    std::string error;
    if (!terminal_open(0, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 255;
    }
    std::atexit(terminal_close);
    dprintf(fd, "ready\n");
    for (;;)
        dprintf(fd, "%04X\n", unsigned(get_key(nullptr)));
}
