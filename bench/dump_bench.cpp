// Scroll-back dump benchmark: writes a full scroll-back of 65 535 lines to
// a file the way Alt-W does (one poll pass per line written) on a quiet
// simulated channel, and prints the time it takes (goal: under 5 s). For
// comparison it times a few hundred lines written with the idle pass of the
// main loop in their place, which is how the writer ran before, and
// extrapolates that to the whole history.
//
//     dump_bench [lines]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "config/cfg_file.h"
#include "core/mainloop.h"
#include "core/velmorix.h"
#include "phys/phys_rx.h"
#include "platform/clock.h"
#include "platform/host.h"
#include "platform/modem.h"
#include "platform/video.h"
#include "ui/scrn_cap.h"
#include "ui/scrollbk.h"
#include "ui/user_int.h"

int main(int argc, char **argv)
{
    int lines = argc > 1 ? std::atoi(argv[1]) : 65535;
    host.channel = "bench-dump-" + std::to_string(getpid());
    host.display_terminal = false;
    reset_config_record();
    apply_default_config(cfg);
    cfg.n_sessions = 1;
    std::string error;
    if (!host_open_modem(error)) {
        std::fprintf(stderr, "dump_bench: %s\n", error.c_str());
        return 1;
    }
    video_host_setup(VIDEO_MODE_COLOR, 80, 25);
    initialize_display(0);
    initialize_receive_queues();
    init_logging();
    max_scrollback_lines = uint16_t(lines > 65535 ? 65535 : lines);
    lay_out_session_windows();
    program_start_time = host_calendar_time();
    for (int i = 1; i <= lines; ++i)
        wprintf(0, COLOR_RX_INFO, "line %06d: the quick brown fox jumps over the lazy dog\n", i);

    std::string file = "/tmp/dump_bench-" + std::to_string(getpid()) + ".txt";
    uint64_t t0 = host_monotonic_ns();
    write_scrollback_to_file(0, file.c_str(), 0);
    double seconds = double(host_monotonic_ns() - t0) / 1e9;
    auto size = std::filesystem::file_size(file);
    std::printf("dump of %u stored lines: %.2f s, %ju bytes (goal: under 5 s for 65 535)\n",
                unsigned(n_scrollback_lines[0]), seconds, uintmax_t(size));

    // The same number of passes as the idle main loop runs them.
    const int sample = 300;
    t0 = host_monotonic_ns();
    for (int i = 0; i < sample; ++i)
        process_rx_tx_io();
    double per_pass = double(host_monotonic_ns() - t0) / 1e9 / sample;
    std::printf("with an idle pass per line instead: %.1f lines/s, %.0f s for %u lines\n", 1.0 / per_pass,
                per_pass * n_scrollback_lines[0], unsigned(n_scrollback_lines[0]));
    std::filesystem::remove(file);
    host_close_modem();
    return 0;
}
