// Shows the glyphs and colours the terminal tests look for, on the real
// terminal layer, then waits for a key. With "oom" as its argument it stops
// through the out-of-memory path instead.
#include <cstring>

#include "config/cfg_file.h"
#include "core/keybd.h"
#include "core/velmorix.h"
#include "platform/signals.h"
#include "textlib/textlib.h"
#include "windows/dos_wind.h"

int main(int argc, char **argv)
{
    host_install_signal_handlers();
    apply_default_config(cfg);
    if (!open_startup_display())
        return EXIT_FATAL;
    if (argc > 1 && std::strcmp(argv[1], "oom") == 0)
        out_of_memory_error();

    uint16_t wnd = open_doswindow(0, "Glyphs", 1, 1, 40, 6, 0x1F);
    const uint8_t glyphs[] = {'G', ':', 0xB0, 0xB1, 0xDB, 0xDC, 0x0F, 0xF9, 0x12, 0x19, 0x1A, 0x1B, 0};
    doswindow_puts(wnd, reinterpret_cast<const char *>(glyphs));
    struct {
        uint8_t attr;
        const char *label;
    } samples[] = {{0x1F, "A1F"}, {0x6F, "A6F"}, {0x70, "A70"}, {0x2F, "A2F"}, {0x9F, "A9F"}};
    uint16_t x = 1;
    for (const auto &s : samples) {
        for (const char *p = s.label; *p; ++p)
            _putcaxy_page(uint8_t(*p), s.attr, x++, 10, 0);
        ++x;
    }
    get_key(nullptr);
    return 0;
}
