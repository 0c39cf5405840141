// velmorix-modem's levels for the operator setting up a radio: in a
// terminal of the test's own, the --levels meter follows the level of the
// audio coming in (a tone sent over UDP at one level after another), shows
// LOW for audio too quiet and CLIP for audio at full scale; every frame it
// passes to the channel is reported with its levels and a warning when it
// clipped or was too quiet.
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "afsk/afsk.h"
#include "afsk/afsk_wav.h"
#include "config/cfg_file.h"
#include "e2e/e2e_support.h"
#include "harness/afsk_hdlc.h"

namespace {

constexpr double RATE = 44100;
// Samples in one datagram: 10 ms.
constexpr size_t DATAGRAM = 441;

// A UDP sender of a 1200 Hz tone to the modem's port, its phase carried on.
struct tone_sender {
    int fd = -1;
    double phase = 0;

    explicit tone_sender(int port)
    {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            close(fd);
            fd = -1;
        }
    }
    ~tone_sender()
    {
        if (fd >= 0)
            close(fd);
    }
    // Sends 0.1 s of the tone at `amplitude` (full scale 1.0; at 1.0 it is
    // clipped flat), in real time.
    void send(double amplitude)
    {
        for (int d = 0; d < 10; ++d) {
            unsigned char bytes[2 * DATAGRAM];
            for (size_t i = 0; i < DATAGRAM; ++i) {
                double x = std::clamp(amplitude * 1.5 * std::sin(phase), -amplitude, amplitude);
                phase += 2.0 * M_PI * 1200.0 / RATE;
                auto v = uint16_t(int16_t(std::lround(std::clamp(x, -1.0, 32767.0 / 32768.0) * 32768.0)));
                bytes[2 * i] = uint8_t(v & 0xFF);
                bytes[2 * i + 1] = uint8_t(v >> 8);
            }
            ASSERT_EQ(::send(fd, bytes, sizeof bytes, 0), ssize_t(sizeof bytes));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
};

} // namespace

TEST(ModemLevels, MeterFollowsTheInputLevel)
{
    std::string ch = unique_channel();
    int port = free_udp_port();
    ASSERT_GT(port, 0);
    tmux_session t(80, 6);
    t.start(sh_quote(VELMORIX_MODEM_BINARY) + " " + ch + " --in udp:" + std::to_string(port) +
            " --out raw:/dev/null --levels");
    wait_for_stations(ch, 1);
    tone_sender tone(port);
    ASSERT_GE(tone.fd, 0);
    struct step {
        double amplitude;
        const char *shows;  // on the meter line
    };
    // (The tone is a little squared, so its peak is the amplitude.)
    const step steps[] = {{0.2, "|  20%     "}, {0.8, "|  80%     "}, {0.01, "|   1% LOW "}, {0.4, "|  40%     "},
                          {1.0, "| 100% CLIP"}};
    for (const step &s : steps) {
        SCOPED_TRACE(s.shows);
        std::string screen;
        bool seen = wait_until(
            [&] {
                tone.send(s.amplitude);
                screen = t.capture();
                return screen.find(s.shows) != std::string::npos;
            },
            AIR_WAIT_MS, 0);
        EXPECT_TRUE(seen) << screen;
    }
    // The bar is as long as the level: at full scale, all of it.
    EXPECT_NE(t.capture().find("level |########################|"), std::string::npos) << t.capture();
}

// Key-ups played from a file, at a level, with a tilt, clipped or too
// quiet: each frame passed on gets a line with its level, each tone's level
// and their balance, the tones and the bit rate, and the warning it calls for.
TEST(ModemLevels, EachFramePassedOnIsReportedWithItsLevels)
{
    struct row {
        double amplitude, space_gain;
        const char *reported;
    };
    const row rows[] = {{0.4, 0.5, "frame: audio level 40% (mark "},
                        {3.0, 1.0, "frame: audio level 100% ("},
                        {0.01, 1.0, "frame: audio level 1% ("}};
    const char *warnings[] = {"", "CLIPPED, turn the radio's audio down", "too quiet, turn the radio's audio up"};
    apply_default_config(cfg);
    for (size_t i = 0; i < std::size(rows); ++i) {
        const row &r = rows[i];
        SCOPED_TRACE(r.reported);
        scratch_dir dir;
        std::string ch = unique_channel();
        double end = 0;
        afsk_line line = afsk_frames_to_line({afsk_bytes(40, 0x41), afsk_bytes(60, 0x42)}, 20, 0.1, &end);
        afsk_modulator m;
        m.rate = RATE;
        m.amplitude = r.amplitude;
        m.space_gain = r.space_gain;
        m.level = line.start_level;
        std::vector<float> audio(size_t(0.1 * RATE), 0.0f);
        m.produced = audio.size();
        m.phase_at = 0.1;
        bool level = line.start_level;
        for (double t : line.transitions) {
            level = !level;
            afsk_mod_to(m, t, level, audio);
        }
        afsk_mod_to(m, end + 0.1, level, audio);
        std::vector<unsigned char> bytes;
        for (float x : audio) {
            auto v = uint16_t(wav_sample16(std::clamp(x, -1.0f, 1.0f)));
            bytes.push_back(uint8_t(v & 0xFF));
            bytes.push_back(uint8_t(v >> 8));
        }
        write_file_bytes(dir.file("in.raw"), bytes);
        logged_process modem(dir, "modem", VELMORIX_MODEM_BINARY,
                             {ch, "--in", "raw:" + dir.file("in.raw"), "--out", "raw:/dev/null"});
        EXPECT_EQ(modem.wait_exit(), 0) << modem.err();
        std::string err = modem.err();
        size_t first = err.find(r.reported), second = err.find(r.reported, first + 1);
        EXPECT_NE(first, std::string::npos) << err;
        EXPECT_NE(second, std::string::npos) << err;
        if (r.space_gain < 1.0 && first != std::string::npos) {
            // Space 6 dB below mark.
            int mark = 0, space = 0;
            double db = 0;
            ASSERT_EQ(std::sscanf(err.c_str() + first + std::strlen(r.reported), "%d%%, space %d%%, %lf dB", &mark,
                                  &space, &db),
                      3)
                << err;
            EXPECT_NEAR(db, -6.0, 1.0) << err;
            EXPECT_NE(err.find("dB), tones 1"), std::string::npos) << err;
        }
        if (*warnings[i]) {
            EXPECT_NE(err.find(warnings[i]), std::string::npos) << err;
        } else {
            EXPECT_EQ(err.find("turn the radio"), std::string::npos) << err;
        }
    }
}

// A sender whose tones are 3 % high, each frame in a key-up of its own with
// only two opening flags after silence: every frame reaches a listener on
// the channel once and whole, and is reported with the tones as measured.
TEST(ModemLevels, OffToneShortPreambleFramesReachTheChannel)
{
    scratch_dir dir;
    std::string ch = unique_channel();
    apply_default_config(cfg);
    const char *infos[] = {"first off-tone frame", "second off-tone frame", "third off-tone frame, the last"};
    const unsigned char head[] = {0x9C, 0x60, 0x84, 0x84, 0x84, 0x40, 0xE0, 0x9C, 0x60, 0x82,
                                  0x82, 0x82, 0x40, 0x61, 0x03, 0xF0};  // N0AAA>N0BBB, UI, PID F0
    std::vector<float> audio;
    for (const char *info : infos) {
        afsk_bytes f(head, head + sizeof head);
        f.insert(f.end(), info, info + std::strlen(info));
        audio.resize(audio.size() + size_t(0.3 * RATE), 0.0f);
        double begin = double(audio.size()) / RATE, end = 0;
        afsk_line line = afsk_frames_to_line({f}, 2, begin, &end);
        afsk_modulator m;
        m.rate = RATE;
        m.amplitude = 0.4;
        m.mark_hz = 1.03 * AFSK_MARK_HZ;
        m.space_hz = 1.03 * AFSK_SPACE_HZ;
        m.level = line.start_level;
        m.produced = audio.size();
        m.phase_at = begin;
        bool level = line.start_level;
        for (double t : line.transitions) {
            level = !level;
            afsk_mod_to(m, t, level, audio);
        }
        afsk_mod_to(m, end, level, audio);
    }
    audio.resize(audio.size() + size_t(0.3 * RATE), 0.0f);
    std::vector<unsigned char> bytes;
    for (float x : audio) {
        auto v = uint16_t(wav_sample16(x));
        bytes.push_back(uint8_t(v & 0xFF));
        bytes.push_back(uint8_t(v >> 8));
    }
    write_file_bytes(dir.file("in.raw"), bytes);
    logged_process listener(dir, "listener", VELMORIX_CHANNEL_BINARY, {ch, "--frames"});
    wait_for_stations(ch, 1);
    logged_process modem(dir, "modem", VELMORIX_MODEM_BINARY,
                         {ch, "--in", "raw:" + dir.file("in.raw"), "--out", "raw:/dev/null"});
    EXPECT_EQ(modem.wait_exit(), 0) << modem.err();
    EXPECT_TRUE(listener.wait_out(std::string("ok N0AAA>N0BBB:<UI C PID=F0>") + infos[2] + "\n")) << listener.out();
    EXPECT_EQ(listener.stop(), 0);
    std::string out = listener.out(), err = modem.err();
    for (const char *info : infos) {
        std::string line = std::string("ok N0AAA>N0BBB:<UI C PID=F0>") + info + "\n";
        size_t at = out.find(line);
        EXPECT_NE(at, std::string::npos) << out;
        EXPECT_EQ(out.find(line, at + 1), std::string::npos) << out;
    }
    size_t reported = 0;
    for (size_t at = err.find("frame: audio level"); at != std::string::npos; at = err.find("frame: audio level", at + 1)) {
        int mark_hz = 0, space_hz = 0;
        const char *tones = std::strstr(err.c_str() + at, "tones ");
        ASSERT_NE(tones, nullptr) << err;
        ASSERT_EQ(std::sscanf(tones, "tones %d/%d Hz", &mark_hz, &space_hz), 2) << err;
        EXPECT_NEAR(mark_hz, 1236, 12) << err;
        EXPECT_NEAR(space_hz, 2266, 22) << err;
        ++reported;
    }
    EXPECT_EQ(reported, std::size(infos)) << err;
}
