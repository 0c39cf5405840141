// Poll benchmark: the CPU an idle Velmorix spends in its poll loop on the
// simulated channel (goal: under 1 % of one core), and the share of
// successful persistence draws (expected 12 000 / 32 768 = 0.366).
#include <cstdio>
#include <string>
#include <sys/resource.h>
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
#include "ui/user_int.h"

namespace {

// Adds user and system time for the whole process, all its threads included, so the difference
// between two calls is the CPU spent between them, time asleep left out.
double cpu_seconds()
{
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;

    int success = 0;
    // With 100000 independent draws at about 0.366, the standard error is near 0.0015, so a
    // difference in the third decimal is ordinary scatter.
    const int draws = 100000;
    for (int i = 0; i < draws; ++i)
        if (persistence_draw() < PERSISTENCE_THRESHOLD)
            ++success;
    std::printf("persistence: %d of %d draws succeed = %.4f (expected %.4f)\n", success, draws,
                double(success) / draws, double(PERSISTENCE_THRESHOLD) / 32768.0);

    // The process id in the name keeps runs at the same time on separate channels.
    host.channel = "bench-poll-" + std::to_string(getpid());
    host.display_terminal = false;
    apply_default_config(cfg);
    std::string error;
    if (!host_open_modem(error)) {
        std::fprintf(stderr, "poll_bench: %s\n", error.c_str());
        return 1;
    }
    video_host_setup(VIDEO_MODE_COLOR, 80, 25);
    initialize_display(0);
    initialize_receive_queues();
    init_logging();
    max_scrollback_lines = 1000;
    lay_out_session_windows();
    program_start_time = host_calendar_time();

    uint64_t start = host_monotonic_ns();
    // Sampled after all the setup, so neither the draws nor the initialisation count as polling
    // cost.
    double cpu0 = cpu_seconds();
    long passes = 0;
    // The loop itself never sleeps: any idling has to happen inside process_rx_tx_io.
    while (double(host_monotonic_ns() - start) / 1e9 < seconds) {
        process_rx_tx_io();
        ++passes;
    }
    // Measured again because the last pass can overrun the requested time; 0.05 s of CPU over 10 s
    // of wall time prints as 0.50 %.
    double wall = double(host_monotonic_ns() - start) / 1e9;
    double cpu = cpu_seconds() - cpu0;
    std::printf("idle poll: %.1f s, %ld passes, CPU %.3f s = %.2f %% of one core (goal < 1 %%)\n", wall,
                passes, cpu, 100.0 * cpu / wall);
    host_close_modem();
    return 0;
}
