// Benchmark of the sound-card demodulator: frames decoded, and CPU time.
//
//   afsk_bench [DIR] [--ours]   (DIR for the audio files, default /tmp;
//                                --ours: our counts alone, without atest's)
//
// 1. Our ladder: 100 UI frames (seeded, 20 to 200 bytes of information),
//    each sent by the program's own transmitter in a key-up of its own with
//    16 opening flags, as Bell 202 audio at 44 100 Hz, white noise rising
//    from frame to frame (SNR from 20 dB down to -4 dB, tone power over the
//    noise power of the whole band 0 .. 22 050 Hz). Written to
//    DIR/afsk_ladder.wav. Decoded by our demodulator with one slicer and
//    with all of them, and the frames with good FCS counted through the
//    program's own receiver. The same ladder also with a radio's tilt:
//    space 6 dB below mark, and 6 dB above (DIR/afsk_ladder_space_*.wav).
// 2. When direwolf's gen_packets and atest are installed: the standard set
//    of `gen_packets -n 100` (DIR/afsk_gen_packets.wav), and both files
//    decoded by `atest` with its defaults and with `-P E+ -F 1`, for counts
//    side by side.
// 3. Sets of audio as real radios deliver it, each made here (seeded), 100
//    frames in key-ups of their own (DIR/afsk_set_N.wav): senders whose
//    tones are off (up to 4 %), whose bit rate is off (up to 3 %), whose
//    sample clock is off (tones and bit rate together, as `sox speed`),
//    key-ups with only two opening flags after silence or after a burst of
//    noise (a squelch tail), clean and at SNR 10 dB; and a mix of 200 such
//    paths at moderate levels. Decoded by ours, and by atest with its
//    defaults, with `-P E+ -F 1` and with the best of its profiles A to F
//    (with and without +).
// 4. CPU time of our demodulator per second of audio, beside atest's own
//    (its defaults, on the same sets), and the frames lost at 48 000 Hz
//    against 44 100 Hz on the ladder.
// Counts and times are printed, never checked.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "afsk/afsk.h"
#include "afsk/afsk_wav.h"
#include "config/cfg_file.h"
#include "harness/afsk_hdlc.h"

namespace {

constexpr int FRAMES = 100;
constexpr double SNR_FIRST_DB = 20.0;
constexpr double SNR_LAST_DB = -4.0;
constexpr double AMPLITUDE = 0.5;
constexpr double TWO_PI_BENCH = 6.283185307179586;

// A UI frame N0CALL-n>APRS with `len` random bytes of information.
afsk_bytes ladder_frame(std::mt19937 &rng, int n, size_t len)
{
    afsk_bytes f = {0x82, 0xA0, 0xA4, 0xA6, 0x40, 0x40, 0xE0,
                    0x9C, 0x60, 0x86, 0x82, 0x98, 0x98, uint8_t(0x61 | (n % 16) << 1), 0x03, 0xF0};
    for (size_t i = 0; i < len; ++i)
        f.push_back(uint8_t(rng()));
    return f;
}

struct ladder {
    std::vector<afsk_bytes> frames;
    std::vector<float> audio;
};

// The ladder at `rate`: each frame in a key-up of its own, 0.2 s apart;
// space at `space_gain` against mark (a radio's de-emphasis tilt).
ladder make_ladder(double rate, double space_gain = 1.0)
{
    ladder l;
    std::mt19937 rng(202);
    std::uniform_int_distribution<int> len(20, 200);
    for (int i = 0; i < FRAMES; ++i)
        l.frames.push_back(ladder_frame(rng, i, size_t(len(rng))));
    std::mt19937 noise_rng(1200);
    std::normal_distribution<double> gauss(0.0, 1.0);
    for (int i = 0; i < FRAMES; ++i) {
        // 0.2 s of noise alone, then the key-up.
        double end = 0;
        afsk_line line = afsk_frames_to_line({l.frames[size_t(i)]}, 16, 0.2, &end);
        afsk_modulator m;
        m.rate = rate;
        m.amplitude = AMPLITUDE;
        m.space_gain = space_gain;
        m.level = line.start_level;
        std::vector<float> burst(size_t(0.2 * rate), 0.0f);
        m.produced = burst.size();
        m.phase_at = double(m.produced) / rate;
        bool level = line.start_level;
        for (double x : line.transitions) {
            level = !level;
            afsk_mod_to(m, x, level, burst);
        }
        afsk_mod_to(m, end + 0.05, level, burst);
        // Tone power: the mean of mark's and space's.
        double power = AMPLITUDE * AMPLITUDE / 2.0 * (1.0 + space_gain * space_gain) / 2.0;
        double snr = SNR_FIRST_DB + (SNR_LAST_DB - SNR_FIRST_DB) * i / (FRAMES - 1);
        double sigma = std::sqrt(power / std::pow(10.0, snr / 10.0));
        for (float x : burst)
            l.audio.push_back(float(x + sigma * gauss(noise_rng)));
    }
    return l;
}

struct decoded {
    int good = 0;
    int bad = 0;
    double cpu_s = 0;
};

double cpu_seconds() { return double(std::clock()) / CLOCKS_PER_SEC; }

// Our demodulator on audio, frames through the program's receiver.
decoded decode_ours(const std::vector<float> &audio, double rate, int slicers)
{
    decoded r;
    afsk_demodulator d;
    afsk_demod_init(d, rate, slicers);
    std::vector<afsk_event> events;
    double c0 = cpu_seconds();
    for (size_t i = 0; i < audio.size(); i += 1024)
        afsk_demod_feed(d, audio.data() + i, std::min<size_t>(1024, audio.size() - i), events);
    r.cpu_s = cpu_seconds() - c0;
    for (const afsk_rx_frame &f : afsk_line_to_frames(afsk_events_to_pieces(events, double(audio.size()) / rate)))
        (f.good ? r.good : r.bad)++;
    return r;
}

// Frames whose bytes equal one sent.
int matched(const std::vector<afsk_bytes> &sent, const std::vector<float> &audio, double rate, int slicers)
{
    afsk_demodulator d;
    afsk_demod_init(d, rate, slicers);
    std::vector<afsk_event> events;
    afsk_demod_feed(d, audio.data(), audio.size(), events);
    int n = 0;
    size_t next = 0;
    for (const afsk_rx_frame &f : afsk_line_to_frames(afsk_events_to_pieces(events, double(audio.size()) / rate))) {
        if (!f.good)
            continue;
        afsk_bytes body(f.bytes.begin(), f.bytes.end() - 2);
        for (size_t i = next; i < sent.size(); ++i)
            if (sent[i] == body) {
                ++n;
                next = i + 1;
                break;
            }
    }
    return n;
}

bool have_program(const char *name)
{
    std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// Our counts alone (--ours): atest is not run.
bool ours_only = false;

// atest's count of decoded frames ("N packets decoded in S seconds"), -1
// on failure; `seconds` gets the time it took when given.
int atest_count(const std::string &options, const std::string &wav, double *seconds = nullptr)
{
    if (ours_only)
        return -1;
    std::string cmd = "atest " + options + " '" + wav + "' 2>&1";
    std::FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return -1;
    char line[1024];
    int count = -1;
    while (std::fgets(line, sizeof line, p)) {
        int n;
        double t = 0;
        if (std::strstr(line, "packets decoded") && std::sscanf(line, "%d packets decoded in %lf", &n, &t) >= 1) {
            count = n;
            if (seconds)
                *seconds = t;
        }
    }
    pclose(p);
    return count;
}

// One set of audio as a radio path delivers it: the sender's tones and bit
// rate against the standard ones, white noise (SNR over the whole band;
// above 100 none), the opening flags of each key-up, and what comes before
// each: 0.2 s of silence, its last 0.1 s loud noise when `burst`.
struct path_set {
    const char *name;
    double tones, speed, snr_db;
    unsigned flags;
    bool burst;
};

const path_set PATH_SETS[] = {
    {"tones 3 % high (1236/2266 Hz)", 1.03, 1.0, 200, 16, false},
    {"tones 3 % high, SNR 10", 1.03, 1.0, 10, 16, false},
    {"tones 3 % low", 0.97, 1.0, 200, 16, false},
    {"tones 3 % low, SNR 10", 0.97, 1.0, 10, 16, false},
    {"tones 2 % high, SNR 10", 1.02, 1.0, 10, 16, false},
    {"tones 4 % high, SNR 10", 1.04, 1.0, 10, 16, false},
    {"tones 4 % low, SNR 10", 0.96, 1.0, 10, 16, false},
    {"bit rate 2 % low (1176)", 1.0, 0.98, 200, 16, false},
    {"bit rate 2 % low, SNR 10", 1.0, 0.98, 10, 16, false},
    {"bit rate 3 % high, SNR 10", 1.0, 1.03, 10, 16, false},
    {"bit rate 3 % low, SNR 10", 1.0, 0.97, 10, 16, false},
    {"clock 2 % fast (sox speed 1.02)", 1.02, 1.02, 200, 16, false},
    {"clock 2 % fast, SNR 10", 1.02, 1.02, 10, 16, false},
    {"clock 3 % fast, SNR 10", 1.03, 1.03, 10, 16, false},
    {"clock 3 % slow, SNR 10", 0.97, 0.97, 10, 16, false},
    {"tones 4 % high, rate 3 % low, SNR 10", 1.04, 0.97, 10, 16, false},
    {"tones 4 % low, rate 3 % high, SNR 10", 0.96, 1.03, 10, 16, false},
    {"2 flags after silence", 1.0, 1.0, 200, 2, false},
    {"2 flags after a noise burst", 1.0, 1.0, 200, 2, true},
    {"2 flags, SNR 10", 1.0, 1.0, 10, 2, false},
    {"2 flags, tones 3 % high, SNR 10", 1.03, 1.0, 10, 2, false},
    {"4 flags after silence", 1.0, 1.0, 200, 4, false},
};

// Appends one key-up of `frame` as the path delivers it: what comes
// before it, then the tones from a phase of its own, at `amplitude` and
// with space at `space_gain` against mark.
void append_path_key_up(std::vector<float> &audio, const afsk_bytes &frame, const path_set &p, double amplitude,
                        double space_gain, std::mt19937 &rng, double rate)
{
    std::normal_distribution<double> gauss(0.0, 1.0);
    size_t start = audio.size();
    audio.resize(start + size_t(0.2 * rate), 0.0f);
    if (p.burst)
        for (size_t i = start + size_t(0.1 * rate); i < audio.size(); ++i)
            audio[i] = float(0.3 * gauss(rng));
    double end = 0;
    afsk_line line = afsk_frames_to_line({frame}, p.flags, 0.0, &end);
    double begin = double(audio.size()) / rate;
    afsk_modulator m;
    m.rate = rate;
    m.amplitude = amplitude;
    m.space_gain = space_gain;
    m.mark_hz = AFSK_MARK_HZ * p.tones;
    m.space_hz = AFSK_SPACE_HZ * p.tones;
    m.level = line.start_level;
    m.produced = audio.size();
    m.phase_at = begin;
    m.phase = std::uniform_real_distribution<double>(0.0, 6.283)(rng);
    bool level = line.start_level;
    for (double t : line.transitions) {
        level = !level;
        afsk_mod_to(m, begin + t / p.speed, level, audio);
    }
    afsk_mod_to(m, begin + end / p.speed, level, audio);
}

// White noise at `snr_db` against tones of `amplitude` over the whole audio.
void add_noise(std::vector<float> &audio, double snr_db, double amplitude, std::mt19937 &rng)
{
    double sigma = std::sqrt(amplitude * amplitude / 2.0 / std::pow(10.0, snr_db / 10.0));
    std::normal_distribution<double> gauss(0.0, sigma);
    for (float &x : audio)
        x = float(x + gauss(rng));
}

// The audio of a set: `count` frames, each in a key-up of its own.
std::vector<float> make_set(const path_set &p, const std::vector<afsk_bytes> &frames, unsigned seed, double rate)
{
    std::mt19937 rng(seed);
    std::vector<float> audio;
    for (const afsk_bytes &f : frames)
        append_path_key_up(audio, f, p, AMPLITUDE, 1.0, rng, rate);
    audio.resize(audio.size() + size_t(0.2 * rate), 0.0f);
    if (p.snr_db < 100)
        add_noise(audio, p.snr_db, AMPLITUDE, rng);
    return audio;
}

// The mix: each key-up a path of its own (tones up to 3 % off, bit rate up
// to 2 % off, 2 to 16 opening flags, some after a noise burst, a tilt up
// to 6 dB either way, a level from 0.1 to 0.8 of full scale), in noise of
// a moderate level.
std::vector<float> make_mix(const std::vector<afsk_bytes> &frames, unsigned seed, double rate)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<float> audio;
    for (const afsk_bytes &f : frames) {
        path_set p = {"", 1.0 + 0.06 * (u(rng) - 0.5), 1.0 + 0.04 * (u(rng) - 0.5), 200,
                      2 + unsigned(u(rng) * 15), u(rng) < 0.3};
        double tilt_db = 12.0 * (u(rng) - 0.5);
        append_path_key_up(audio, f, p, 0.1 + 0.7 * u(rng), std::pow(10.0, tilt_db / 20.0), rng, rate);
    }
    audio.resize(audio.size() + size_t(0.2 * rate), 0.0f);
    add_noise(audio, 10.0, 0.1, rng);
    return audio;
}

// `seconds` of audio without a frame (seeded): white noise (kind 0), pink
// noise (1), or a sound like speech (2): voiced stretches, a pitch of 90
// to 250 Hz gliding and its harmonics shaped by two formants that move,
// syllables four or five a second, hiss between, and pauses.
std::vector<float> no_signal(int kind, double seconds, double rate)
{
    std::mt19937 rng(unsigned(7 + kind));
    std::normal_distribution<double> gauss(0.0, 1.0);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<float> audio(size_t(seconds * rate));
    double b[7] = {};  // pink noise filter state
    double pitch = 150, phase = 0, envelope = 0, syllable_left = 0;
    std::vector<double> gain;  // the harmonics' amplitudes in this syllable
    bool voiced = true;
    for (float &x : audio) {
        double w = gauss(rng);
        if (kind == 0) {
            x = float(0.2 * w);
        } else if (kind == 1) {
            b[0] = 0.99886 * b[0] + w * 0.0555179;
            b[1] = 0.99332 * b[1] + w * 0.0750759;
            b[2] = 0.96900 * b[2] + w * 0.1538520;
            b[3] = 0.86650 * b[3] + w * 0.3104856;
            b[4] = 0.55000 * b[4] + w * 0.5329522;
            b[5] = -0.7616 * b[5] - w * 0.0168980;
            x = float(0.05 * (b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + w * 0.5362));
            b[6] = w * 0.115926;
        } else {
            if ((syllable_left -= 1.0 / rate) <= 0) {
                syllable_left = 0.12 + 0.2 * u(rng);
                voiced = u(rng) < 0.8;
                pitch = 90 + 160 * u(rng);
                double f1 = 300 + 600 * u(rng), f2 = 900 + 1600 * u(rng);
                gain.clear();
                for (int h = 1; pitch * h < 3500; ++h) {
                    double f = pitch * h;
                    gain.push_back((1.0 / (1.0 + std::pow((f - f1) / 150.0, 2)) +
                                    0.5 / (1.0 + std::pow((f - f2) / 200.0, 2))) / h);
                }
                if (u(rng) < 0.1)
                    syllable_left += 0.5 * u(rng);  // a pause
            }
            double target = syllable_left > 0.05 ? 1.0 : 0.0;
            envelope += (target - envelope) * 40.0 / rate;
            pitch *= 1.0 + 0.3 * (u(rng) - 0.5) / rate;
            phase = std::fmod(phase + TWO_PI_BENCH * pitch / rate, TWO_PI_BENCH);
            double v = 0;
            if (voiced) {
                // The harmonics by rotation from the fundamental's phasor.
                double c1 = std::cos(phase), s1 = std::sin(phase), ch = c1, sh = s1;
                for (double g : gain) {
                    v += g * sh;
                    double t = ch * c1 - sh * s1;
                    sh = sh * c1 + ch * s1;
                    ch = t;
                }
            } else {
                v = 0.3 * w;
            }
            x = float(0.3 * envelope * v + 0.003 * w);
        }
    }
    return audio;
}

// atest's best count over its profiles A to F, with and without +.
int atest_best(const std::string &wav, std::string *profile)
{
    int best = -1;
    for (const char *p : {"A", "B", "C", "D", "E", "F", "A+", "B+", "C+", "D+", "E+", "F+"}) {
        int n = atest_count(std::string("-P ") + p, wav);
        if (n > best) {
            best = n;
            *profile = p;
        }
    }
    return best;
}

void print_row(const char *what, const decoded &ours1, const decoded &ours, int atest_default, int atest_best)
{
    std::printf("%-34s %5d %5d", what, ours1.good, ours.good);
    if (atest_default >= 0)
        std::printf(" %12d %14d", atest_default, atest_best);
    std::printf("\n");
}

} // namespace

int main(int argc, char **argv)
{
    std::string dir = argc > 1 ? argv[1] : "/tmp";
    ours_only = argc > 2 && std::string(argv[2]) == "--ours";
    std::string error;
    bool direwolf = have_program("gen_packets") && have_program("atest");
    // The program's transmitter and receiver work on the modem ports of the defaults.
    apply_default_config(cfg);

    ladder l44 = make_ladder(44100);
    std::string ladder_wav = dir + "/afsk_ladder.wav";
    if (!wav_save(ladder_wav, l44.audio, 44100, error)) {
        std::fprintf(stderr, "afsk_bench: %s\n", error.c_str());
        return 1;
    }
    std::printf("frames with good FCS (of 100)     ours: 1 slicer, %d slicers%s\n", AFSK_SLICERS,
                direwolf ? "; atest defaults, atest -P E+ -F 1" : "");

    // The ladder through a 16-bit file, as atest reads it.
    std::vector<float> ladder_read;
    uint32_t rate = 0;
    wav_load(ladder_wav, ladder_read, rate, error);
    decoded a1 = decode_ours(ladder_read, rate, 1);
    decoded a5 = decode_ours(ladder_read, rate, AFSK_SLICERS);
    print_row("ladder 20 .. -4 dB, 44100 Hz", a1, a5, direwolf ? atest_count("", ladder_wav) : -1,
              direwolf ? atest_count("-P E+ -F 1", ladder_wav) : -1);

    // The same ladder through a radio's tilt: space 6 dB down, then up.
    for (double tilt_db : {-6.0, 6.0}) {
        ladder t = make_ladder(44100, std::pow(10.0, tilt_db / 20.0));
        std::string wav = dir + (tilt_db < 0 ? "/afsk_ladder_space_down.wav" : "/afsk_ladder_space_up.wav");
        std::vector<float> back;
        uint32_t r = 0;
        if (!wav_save(wav, t.audio, 44100, error) || !wav_load(wav, back, r, error)) {
            std::fprintf(stderr, "afsk_bench: %s\n", error.c_str());
            return 1;
        }
        decoded t1 = decode_ours(back, r, 1);
        decoded t5 = decode_ours(back, r, AFSK_SLICERS);
        std::string what = std::string("ladder, space ") + (tilt_db < 0 ? "6 dB down" : "6 dB up");
        print_row(what.c_str(), t1, t5, direwolf ? atest_count("", wav) : -1,
                  direwolf ? atest_count("-P E+ -F 1", wav) : -1);
    }

    double audio_s = double(ladder_read.size()) / rate;
    double cpu_total = a5.cpu_s;
    double audio_total = audio_s;

    if (direwolf) {
        std::string gp_wav = dir + "/afsk_gen_packets.wav";
        std::string cmd = "gen_packets -n 100 -o '" + gp_wav + "' >/dev/null 2>&1";
        std::vector<float> gp;
        if (std::system(cmd.c_str()) != 0 || !wav_load(gp_wav, gp, rate, error)) {
            std::fprintf(stderr, "afsk_bench: gen_packets failed %s\n", error.c_str());
        } else {
            decoded g1 = decode_ours(gp, rate, 1);
            decoded g5 = decode_ours(gp, rate, AFSK_SLICERS);
            print_row("gen_packets -n 100", g1, g5, atest_count("", gp_wav), atest_count("-P E+ -F 1", gp_wav));
            cpu_total += g5.cpu_s;
            audio_total += double(gp.size()) / rate;
        }
    }

    // The radio paths.
    std::printf("\nradio paths (frames of 100)                  ours   atest  -P E+ -F 1  best (profile)\n");
    double sets_audio_s = 0, sets_cpu_s = 0, atest_s = 0;
    std::mt19937 frame_rng(26);
    std::uniform_int_distribution<int> len(20, 200);
    std::vector<afsk_bytes> set_frames;
    for (int i = 0; i < 200; ++i)
        set_frames.push_back(ladder_frame(frame_rng, i, size_t(len(frame_rng))));
    for (size_t k = 0; k <= std::size(PATH_SETS); ++k) {
        bool mix = k == std::size(PATH_SETS);
        std::vector<afsk_bytes> frames(set_frames.begin(), set_frames.begin() + (mix ? 200 : 100));
        std::vector<float> audio = mix ? make_mix(frames, 900, 44100) : make_set(PATH_SETS[k], frames, unsigned(k), 44100);
        std::string wav = dir + "/afsk_set_" + std::to_string(k) + ".wav";
        std::vector<float> back;
        uint32_t r = 0;
        if (!wav_save(wav, audio, 44100, error) || !wav_load(wav, back, r, error)) {
            std::fprintf(stderr, "afsk_bench: %s\n", error.c_str());
            return 1;
        }
        decoded ours = decode_ours(back, r, AFSK_SLICERS);
        sets_audio_s += double(back.size()) / r;
        sets_cpu_s += ours.cpu_s;
        std::string name = mix ? "a mix of 200 paths (of 200)" : PATH_SETS[k].name;
        int got = matched(frames, back, r, AFSK_SLICERS);
        // Good frames beyond those matched: frames twice, or false ones.
        std::printf("%-44s %4d%s", name.c_str(), got, ours.good > got ? (" +" + std::to_string(ours.good - got)).c_str() : "");
        if (direwolf) {
            double t = 0;
            int plain = atest_count("", wav, &t);
            atest_s += t;
            std::string profile;
            int best = atest_best(wav, &profile);
            std::printf("  %6d  %10d  %4d (%s)", plain, atest_count("-P E+ -F 1", wav), best, profile.c_str());
        }
        std::printf("\n");
    }
    std::printf("CPU on the radio paths: ours %.2f ms per second of audio", 1000.0 * sets_cpu_s / sets_audio_s);
    if (direwolf)
        std::printf(", atest (defaults) %.2f ms", 1000.0 * atest_s / sets_audio_s);
    std::printf(" (%.0f s of audio)\n", sets_audio_s);

    // False decodes: an hour of audio without a frame in it.
    std::printf("\nwithout a signal (20 min each)            carrier on  frames good\n");
    for (int kind = 0; kind < 3; ++kind) {
        std::vector<float> audio = no_signal(kind, 1200.0, 44100);
        afsk_demodulator d;
        afsk_demod_init(d, 44100);
        std::vector<afsk_event> events;
        int ons = 0;
        for (size_t i = 0; i < audio.size(); i += 1024) {
            afsk_demod_feed(d, audio.data() + i, std::min<size_t>(1024, audio.size() - i), events);
            for (const afsk_event &e : events)
                ons += e.kind == AFSK_CARRIER_ON;
            events.clear();
        }
        std::printf("%-40s %10d %12llu\n", kind == 0 ? "white noise" : kind == 1 ? "pink noise" : "speech-like sound",
                    ons, (unsigned long long)d.frames_out);
    }

    ladder l48 = make_ladder(48000);
    std::printf("ladder at 48000 Hz (float audio): %d of 100 frames with %d slicers, 44100 Hz: %d\n",
                matched(l48.frames, l48.audio, 48000, AFSK_SLICERS), AFSK_SLICERS,
                matched(l44.frames, l44.audio, 44100, AFSK_SLICERS));
    std::printf("CPU: %.2f ms per second of audio (%d slicers, %.0f s of audio, %.3f s CPU)\n",
                1000.0 * cpu_total / audio_total, AFSK_SLICERS, audio_total, cpu_total);
    decoded c1 = decode_ours(ladder_read, 44100, 1);
    std::printf("CPU: %.2f ms per second of audio (1 slicer)\n", 1000.0 * c1.cpu_s / audio_s);
    return 0;
}
