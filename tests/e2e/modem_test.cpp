// The sound-card modem as a station: velmorix-modem on a channel of the
// test's own, with raw audio files. Audio of frames played into it shows up
// as frames at a velmorix-channel listener; frames sent on the channel come
// out of it as audio that the demodulator turns back into the same frames.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <gtest/gtest.h>

#include "afsk/afsk.h"
#include "afsk/afsk_hdlc.h"
#include "afsk/afsk_wav.h"
#include "support/test_support.h"

namespace {

std::string modem_channel()
{
    static int n = 0;
    return "vmtest-" + std::to_string(getpid()) + "-m" + std::to_string(n++);
}

// A program of the build with its standard output and error in files.
struct process {
    pid_t pid = -1;
    std::string out_path, err_path;

    process(const scratch_dir &dir, const std::string &tag, const std::string &bin,
            const std::vector<std::string> &args)
    {
        out_path = dir.file(tag + ".out");
        err_path = dir.file(tag + ".err");
        pid = fork();
        if (pid == 0) {
            int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(out, 1);
            dup2(err, 2);
            std::vector<std::string> copy = args;
            std::vector<char *> argv;
            std::string b = bin;
            argv.push_back(b.data());
            for (std::string &a : copy)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(b.c_str(), argv.data());
            _exit(127);
        }
    }
    ~process() { stop(); }
    int stop()
    {
        if (pid <= 0)
            return -1;
        kill(pid, SIGTERM);
        return wait_exit();
    }
    // Waits at most `ms` for the end; its status, or -1 (and SIGTERM) on time-out.
    int wait_exit(int ms = 60000)
    {
        int status = 0;
        for (int waited = 0; waitpid(pid, &status, WNOHANG) == 0; waited += 10) {
            if (waited >= ms) {
                kill(pid, SIGTERM);
                waitpid(pid, &status, 0);
                pid = -1;
                return -1;
            }
            usleep(10000);
        }
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::string out() const { return text(out_path); }
    std::string err() const { return text(err_path); }
    static std::string text(const std::string &path)
    {
        std::vector<unsigned char> b = read_file_bytes(path);
        return std::string(b.begin(), b.end());
    }
};

void wait_for_stations(const std::string &channel, size_t n)
{
    for (int i = 0; i < 300; ++i) {
        run_result r = run_program({VELMORIX_CHANNEL_BINARY, channel}, ".");
        if (size_t(std::count(r.out.begin(), r.out.end(), '\n')) >= n && r.out.find("slot") != std::string::npos)
            return;
        usleep(10000);
    }
    FAIL() << "stations did not join " << channel;
}

// Frame text as velmorix-channel writes and reads it, and its bytes.
const char *const TEXTS[] = {"N0AAA>N0BBB:<UI C PID=F0>first frame from the radio",
                             "N0AAA-7>N0BBB,RELAY*:<UI C PID=F0>second ~~~ frame",
                             "N0AAA>N0BBB:<UI C PID=F0>third frame, the last"};

void write_raw(const std::string &path, const std::vector<float> &audio)
{
    std::vector<unsigned char> b;
    for (float x : audio) {
        uint16_t v = uint16_t(wav_sample16(x));
        b.push_back(uint8_t(v & 0xFF));
        b.push_back(uint8_t(v >> 8));
    }
    write_file_bytes(path, b);
}

std::vector<float> read_raw(const std::string &path)
{
    std::vector<unsigned char> b = read_file_bytes(path);
    std::vector<float> audio;
    for (size_t i = 0; i + 1 < b.size(); i += 2)
        audio.push_back(float(int16_t(uint16_t(b[i] | b[i + 1] << 8))) / 32768.0f);
    return audio;
}

} // namespace

TEST(Modem, AudioFromTheRadioBecomesFramesOnTheChannel)
{
    scratch_dir dir;
    std::string ch = modem_channel();
    // UI command frames N0AAA>N0BBB, sent by the program's own transmitter.
    std::vector<afsk_bytes> frames;
    {
        const unsigned char f0[] = {0x9C, 0x60, 0x84, 0x84, 0x84, 0x40, 0xE0, 0x9C, 0x60, 0x82,
                                    0x82, 0x82, 0x40, 0x61, 0x03, 0xF0};
        for (const char *info : {"first frame from the radio", "second frame", "third frame, the last"}) {
            afsk_bytes f(f0, f0 + sizeof f0);
            f.insert(f.end(), info, info + std::strlen(info));
            frames.push_back(f);
        }
    }
    // Two key-ups 0.3 s apart, at 48 000 Hz with a little noise.
    const double rate = 48000;
    std::vector<float> audio(size_t(0.3 * rate), 0.0f);
    for (int burst = 0; burst < 2; ++burst) {
        double end = 0;
        std::vector<afsk_bytes> part = burst == 0 ? std::vector<afsk_bytes>{frames[0], frames[1]}
                                                  : std::vector<afsk_bytes>{frames[2]};
        afsk_line line = afsk_frames_to_line(part, 30, 0.0, &end);
        std::vector<float> a = afsk_modulate(line, 0.0, end + 0.01, rate, 0.4);
        audio.insert(audio.end(), a.begin(), a.end());
        audio.insert(audio.end(), size_t(0.3 * rate), 0.0f);
    }
    uint32_t seed = 3;
    for (float &x : audio) {
        seed = seed * 1664525u + 1013904223u;
        x += float(int32_t(seed) / 2147483648.0 * 0.01);
    }
    write_raw(dir.file("in.raw"), audio);

    process listener(dir, "listener", VELMORIX_CHANNEL_BINARY, {ch, "--frames"});
    wait_for_stations(ch, 1);
    process modem(dir, "modem", VELMORIX_MODEM_BINARY,
                  {ch, "--in", "raw:" + dir.file("in.raw"), "--out", "raw:/dev/null", "--rate", "48000"});
    // The file plays in real time, then the modem stops by itself.
    EXPECT_EQ(modem.wait_exit(), 0) << modem.err();
    usleep(200000);
    EXPECT_EQ(listener.stop(), 0);
    std::string out = listener.out();
    EXPECT_NE(out.find("ok N0AAA>N0BBB:<UI C PID=F0>first frame from the radio\n"), std::string::npos) << out;
    EXPECT_NE(out.find("ok N0AAA>N0BBB:<UI C PID=F0>second frame\n"), std::string::npos) << out;
    EXPECT_NE(out.find("ok N0AAA>N0BBB:<UI C PID=F0>third frame, the last\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("BAD"), std::string::npos) << out;
    EXPECT_NE(modem.err().find("2 key-ups from the radio"), std::string::npos) << modem.err();
}

TEST(Modem, FramesOnTheChannelComeOutAsAudio)
{
    scratch_dir dir;
    std::string ch = modem_channel();
    // Silence in (a character device is read in real time), audio out.
    process modem(dir, "modem", VELMORIX_MODEM_BINARY, {ch, "--in", "raw:/dev/zero", "--out", "raw:" + dir.file("out.raw")});
    wait_for_stations(ch, 1);
    std::vector<std::string> send = {ch, "--flags", "20"};
    for (const char *t : TEXTS) {
        send.push_back("--send");
        send.push_back(t);
    }
    std::vector<std::string> argv = {VELMORIX_CHANNEL_BINARY};
    argv.insert(argv.end(), send.begin(), send.end());
    EXPECT_EQ(run_program(argv, dir.path, {}, 30000).status, 0);
    usleep(300000);
    EXPECT_EQ(modem.stop(), 0) << modem.err();
    EXPECT_NE(modem.err().find("0 key-ups from the radio, 1 to the radio"), std::string::npos) << modem.err();

    std::vector<float> audio = read_raw(dir.file("out.raw"));
    ASSERT_GT(audio.size(), 44100u / 2);
    afsk_demodulator d;
    afsk_demod_init(d, 44100);
    std::vector<afsk_event> events;
    afsk_demod_feed(d, audio.data(), audio.size(), events);
    auto got = afsk_line_to_frames(afsk_events_to_pieces(events, double(audio.size()) / 44100));
    std::vector<std::string> infos;
    for (const afsk_rx_frame &f : got) {
        EXPECT_TRUE(f.good);
        if (f.bytes.size() > 18)
            infos.emplace_back(f.bytes.begin() + 16 + (f.bytes[13] & 1 ? 0 : 7), f.bytes.end() - 2);
    }
    EXPECT_EQ(infos, (std::vector<std::string>{"first frame from the radio", "second ~~~ frame",
                                               "third frame, the last"}));
}

// Bad arguments, a source, sink or PTT device that cannot be opened, and a
// channel that cannot be joined: a message and status 1, no station left.
TEST(Modem, RefusesWhatItCannotUse)
{
    scratch_dir dir;
    std::string ch = modem_channel();
    struct row {
        std::vector<std::string> args;
        const char *message;
    };
    const row rows[] = {
        {{}, "expected the channel name"},
        {{ch}, "--in SOURCE and --out SINK are both needed"},
        {{ch, "--in", "raw:/dev/zero"}, "both needed"},
        {{ch, "--in", "raw:/dev/zero", "--out", "raw:/dev/null", "--rate", "44k"}, "--rate: expected"},
        {{ch, "--in", "raw:/dev/zero", "--out", "raw:/dev/null", "--rate", "4000"}, "--rate: expected"},
        {{ch, "--in", "raw:/dev/zero", "--out", "raw:/dev/null", "--ptt", "/dev/ttyS0"}, "--ptt: expected"},
        {{ch, "--in", "raw:/dev/zero", "--out", "raw:/dev/null", "--ptt", "/no/such/tty:RTS"}, "PTT /no/such/tty"},
        {{ch, "--in", "raw:/dev/zero", "--out", "raw:/dev/null", "--ptt", "/dev/null:DTR"}, "cannot control its DTR line"},
        {{ch, "--in", "raw:" + dir.file("missing.raw"), "--out", "raw:/dev/null"}, "missing.raw: No such file"},
        {{ch, "--in", "wav:/dev/null", "--out", "raw:/dev/null"}, "not a WAV file"},
        {{ch, "--in", "alsa:", "--out", "raw:/dev/null"}, "unknown audio source"},
        {{ch, "--in", "raw:/dev/zero", "--out", "alsa:no_such_card"}, "alsa:no_such_card: "},
        {{ch, "--in", "udp:99999", "--out", "raw:/dev/null"}, "bad UDP port"},
        {{ch, "--in", "raw:/dev/zero", "--out", "udp:nohost"}, "bad UDP destination"},
        {{ch, "--in", "raw:/dev/zero", "--out", "raw:" + dir.file("no/dir/out.raw")}, "No such file"},
        {{"bad/name", "--in", "raw:/dev/zero", "--out", "raw:/dev/null"}, "bad channel name"},
    };
    for (const row &r : rows) {
        std::vector<std::string> argv = {VELMORIX_MODEM_BINARY};
        argv.insert(argv.end(), r.args.begin(), r.args.end());
        run_result res = run_program(argv, dir.path);
        SCOPED_TRACE(r.message);
        EXPECT_EQ(res.status, 1);
        EXPECT_NE(res.err.find(r.message), std::string::npos) << res.err;
    }
    run_result list = run_program({VELMORIX_CHANNEL_BINARY, ch}, dir.path);
    EXPECT_NE(list.out.find("no stations"), std::string::npos) << list.out;
}

// SIGTERM in the middle of a key-up from the radio: exit status 0 and the
// slot released, so the channel is free again.
TEST(Modem, SigtermWhileKeyedReleasesTheSlot)
{
    scratch_dir dir;
    std::string ch = modem_channel();
    double end = 0;
    afsk_line line = afsk_frames_to_line({afsk_bytes(200, 0x55)}, 400, 0.2, &end);
    write_raw(dir.file("long.raw"), afsk_modulate(line, 0.2, end, 44100, 0.4));
    process modem(dir, "modem", VELMORIX_MODEM_BINARY, {ch, "--in", "raw:" + dir.file("long.raw"), "--out", "raw:/dev/null"});
    bool keyed = false;
    for (int i = 0; i < 300 && !keyed; ++i) {
        usleep(10000);
        std::string out = run_program({VELMORIX_CHANNEL_BINARY, ch}, ".").out;
        keyed = out.find("keyed") != std::string::npos && out.find("not keyed") == std::string::npos;
    }
    EXPECT_TRUE(keyed);
    EXPECT_EQ(modem.stop(), 0) << modem.err();
    run_result list = run_program({VELMORIX_CHANNEL_BINARY, ch}, dir.path);
    EXPECT_NE(list.out.find("no stations"), std::string::npos) << list.out;
}

// A station on the radio answers while the modem still sends a frame from
// the channel: its long opening flags go on after the modem's transmission
// ends, and its frame is passed on to the channel rather than lost.
TEST(Modem, AnswerThatBeganWhileTransmittingIsPassedOn)
{
    scratch_dir dir;
    std::string ch = modem_channel();
    const unsigned char f0[] = {0x9C, 0x60, 0x84, 0x84, 0x84, 0x40, 0xE0, 0x9C, 0x60, 0x82,
                                0x82, 0x82, 0x40, 0x61, 0x03, 0xF0};
    afsk_bytes frame(f0, f0 + sizeof f0);
    const char *info = "answer from the radio";
    frame.insert(frame.end(), info, info + std::strlen(info));
    // 0.3 s of silence, then 2 s of flags before the frame.
    double end = 0;
    afsk_line line = afsk_frames_to_line({frame}, 300, 0.3, &end);
    std::vector<float> audio(size_t(0.3 * 44100), 0.0f);
    std::vector<float> a = afsk_modulate(line, 0.3, end + 0.3, 44100, 0.4);
    audio.insert(audio.end(), a.begin(), a.end());
    write_raw(dir.file("answer.raw"), audio);

    process listener(dir, "listener", VELMORIX_CHANNEL_BINARY, {ch, "--frames"});
    wait_for_stations(ch, 1);
    process modem(dir, "modem", VELMORIX_MODEM_BINARY, {ch, "--in", "raw:" + dir.file("answer.raw"), "--out", "raw:/dev/null"});
    wait_for_stations(ch, 2);
    // A frame on the channel at once, with 0.7 s of flags: the modem sends
    // it while the answer's flags begin.
    run_result sent = run_program({VELMORIX_CHANNEL_BINARY, ch, "--flags", "100", "--send", "N0BBB>N0AAA:hi"},
                                  dir.path, {}, 30000);
    EXPECT_EQ(sent.status, 0) << sent.err;
    EXPECT_EQ(modem.wait_exit(), 0) << modem.err();
    usleep(200000);
    EXPECT_EQ(listener.stop(), 0);
    EXPECT_NE(listener.out().find("ok N0AAA>N0BBB:<UI C PID=F0>answer from the radio\n"), std::string::npos)
        << listener.out() << modem.err();
    EXPECT_NE(modem.err().find("1 key-ups from the radio, 1 to the radio"), std::string::npos) << modem.err();
}
