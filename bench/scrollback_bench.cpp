// Scroll-back memory: pushes 200 000 lines through one session window and
// prints the process's resident memory (VmRSS, peak VmHWM) on the way. Once
// the store holds its capacity every new line drops the oldest one, so the
// figures must stay flat from there on.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "config/cfg_file.h"
#include "core/velmorix.h"
#include "platform/video.h"
#include "ui/user_int.h"
#include "windows/dos_wind.h"

namespace {

constexpr int TOTAL_LINES = 200000;

// A field of /proc/self/status in kB, or -1.
long status_kb(const char *field)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    size_t len = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, len, field) == 0 && line.size() > len && line[len] == ':')
            return std::stol(line.substr(len + 1));
    return -1;
}

void report(const char *when, int lines_written)
{
    std::printf("%-28s lines %7d  stored %5u  mem_avail %9u  VmRSS %7ld kB  VmHWM %7ld kB\n", when,
                lines_written, unsigned(n_scrollback_lines[0]), unsigned(mem_avail()), status_kb("VmRSS"),
                status_kb("VmHWM"));
}

} // namespace

int main()
{
    reset_config_record();
    apply_default_config(cfg);
    cfg.n_sessions = 1;
    video_host_setup(VIDEO_MODE_COLOR, 80, 25);
    initialize_display(0);
    uint32_t budget = (mem_avail() - 65536) / (4u * max_line_len);
    max_scrollback_lines = uint16_t(budget > 65535 ? 65535 : budget);
    output_wnd_lines = 23;
    output_wnd[0] = open_doswindow(0, nullptr, 1, 1, max_line_len, 23, 0x1F);
    std::printf("capacity %u lines per session\n", unsigned(max_scrollback_lines));
    report("start", 0);
    int capacity = max_scrollback_lines;
    for (int i = 1; i <= TOTAL_LINES; ++i) {
        wprintf(0, COLOR_RX_INFO, "line %06d: the quick brown fox jumps over the lazy dog\n", i);
        if (i == capacity / 2)
            report("half the capacity", i);
        else if (i == capacity)
            report("capacity reached", i);
        else if (i > capacity && i % 25000 == 0)
            report("trimming", i);
    }
    report("end", TOTAL_LINES);
    return 0;
}
