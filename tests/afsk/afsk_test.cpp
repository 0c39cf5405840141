// The sound-card modem end to end: frames from the program's transmitter
// become a line, the line becomes Bell 202 audio, the audio is spoiled the
// way a radio spoils it (white noise, a bit-rate error, de-emphasis tilt),
// and the demodulator's line, fed to the program's receiver, must give the
// same frames back with good FCS. Where the audio is clean the recovered
// transitions must also sit within a tenth of a bit of the sent ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "afsk/afsk.h"
#include "config/cfg_file.h"
#include "harness/afsk_hdlc.h"

namespace {

constexpr double BIT_S = 1.0 / AFSK_BAUD;
// Silence before the first flag and after the last bit.
constexpr double LEAD_S = 0.05;
constexpr double TAIL_S = 0.05;

// A UI frame with a text of `len` bytes whose content shows its number.
afsk_bytes test_frame(int number, size_t len)
{
    afsk_bytes f = {0x82, 0xA0, 0xA4, 0xA6, 0x40, 0x40, 0xE0,   // APRS
                    0x9C, 0x60, 0x86, 0x82, 0x98, 0x98, 0x61,   // N0CALL-0, last address
                    0x03, 0xF0};
    for (size_t i = 0; i < len; ++i)
        f.push_back(uint8_t(" !~\x7e\x7f\xff"[(i + size_t(number)) % 6] + (i * 7 + size_t(number)) % 3));
    return f;
}

std::vector<afsk_bytes> test_frames(int count, size_t len)
{
    std::vector<afsk_bytes> v;
    for (int i = 0; i < count; ++i)
        v.push_back(test_frame(i, len + size_t(i) % 17));
    return v;
}

// How the audio is spoiled on its way.
struct channel {
    double rate = 44100;
    double snr_db = 200;     // tone power over white noise power, whole band 0 .. rate/2
    double speed = 1.0;      // sender's bit rate against 1200 bit/s
    double space_gain = 1.0; // space's level against mark's
    unsigned seed = 1;
};

struct outcome {
    afsk_line sent;                  // line as sent (times scaled by the speed error)
    std::vector<afsk_event> events;  // the demodulator's report
    std::vector<afsk_rx_frame> frames;
};

outcome run_trial(const std::vector<afsk_bytes> &frames, const channel &ch, int slicers = AFSK_SLICERS)
{
    outcome o;
    double end = 0;
    // The line runs on the modem ports of the defaults.
    apply_default_config(cfg);
    o.sent = afsk_frames_to_line(frames, 20, 0.0, &end);
    for (double &t : o.sent.transitions)
        t = LEAD_S + t / ch.speed;
    end = LEAD_S + end / ch.speed + TAIL_S;
    afsk_modulator m;
    m.rate = ch.rate;
    m.amplitude = 0.5;
    m.space_gain = ch.space_gain;
    m.level = o.sent.start_level;
    std::vector<float> audio(size_t(LEAD_S * ch.rate), 0.0f);
    m.produced = audio.size();
    m.phase_at = double(m.produced) / ch.rate;
    bool level = o.sent.start_level;
    for (double t : o.sent.transitions) {
        level = !level;
        afsk_mod_to(m, t, level, audio);
    }
    afsk_mod_to(m, end - TAIL_S, level, audio);
    audio.resize(size_t(end * ch.rate), 0.0f);
    if (ch.snr_db < 100) {
        // Tone power: mean of the two tones' powers.
        double p = 0.125 * 0.5 * (1.0 + ch.space_gain * ch.space_gain);
        double sigma = std::sqrt(p / std::pow(10.0, ch.snr_db / 10.0));
        std::mt19937 rng(ch.seed);
        std::normal_distribution<double> noise(0.0, sigma);
        for (float &x : audio)
            x = float(x + noise(rng));
    }
    afsk_demodulator d;
    afsk_demod_init(d, ch.rate, slicers);
    afsk_demod_feed(d, audio.data(), audio.size(), o.events);
    o.frames = afsk_line_to_frames(afsk_events_to_pieces(o.events, end));
    return o;
}

// Frames received with good FCS that equal one sent (FCS bytes left off).
int frames_matched(const std::vector<afsk_bytes> &sent, const std::vector<afsk_rx_frame> &got)
{
    int n = 0;
    size_t next = 0;
    for (const afsk_rx_frame &f : got) {
        if (!f.good || f.bytes.size() < 2)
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

} // namespace

// Clean audio at both sound-card rates: every frame back, every transition
// from the first frame on within a tenth of a bit of the one sent, none
// extra, and the carrier on before the first frame and off after the last.
TEST(Afsk, CleanRoundTripKeepsTransitionTimes)
{
    for (double rate : {44100.0, 48000.0}) {
        SCOPED_TRACE(rate);
        auto frames = test_frames(5, 40);
        channel ch;
        ch.rate = rate;
        outcome o = run_trial(frames, ch);
        EXPECT_EQ(frames_matched(frames, o.frames), 5);

        std::vector<double> got;
        double on = -1, off = -1;
        for (const afsk_event &e : o.events) {
            if (e.kind == AFSK_TRANSITION)
                got.push_back(e.t);
            else if (e.kind == AFSK_CARRIER_ON && on < 0)
                on = e.t;
            else if (e.kind == AFSK_CARRIER_OFF)
                off = e.t;
        }
        const auto &sent = o.sent.transitions;
        // Carrier within the 20 opening flags, and off soon after the end.
        EXPECT_GT(on, sent.front());
        EXPECT_LT(on, sent.front() + 20 * 8 * BIT_S);
        EXPECT_GT(off, sent.back());
        EXPECT_LT(off, sent.back() + 30 * BIT_S);
        // Each received transition against the sent one nearest to it.
        double worst = 0;
        size_t j = 0;
        int unmatched = 0;
        for (double t : got) {
            while (j + 1 < sent.size() && std::fabs(sent[j + 1] - t) < std::fabs(sent[j] - t))
                ++j;
            double err = std::fabs(sent[j] - t);
            if (err > 0.5 * BIT_S && t < sent.back())
                ++unmatched;
            else if (t < sent.back())
                worst = std::max(worst, err);
        }
        EXPECT_EQ(unmatched, 0);
        EXPECT_LT(worst, 0.1 * BIT_S);
        // Every sent transition after the carrier came on was received.
        size_t expected = size_t(std::count_if(sent.begin(), sent.end(), [&](double t) { return t > on + BIT_S; }));
        size_t received = size_t(std::count_if(got.begin(), got.end(), [&](double t) { return t > on + BIT_S && t < sent.back() + 0.5 * BIT_S; }));
        EXPECT_EQ(received, expected);
    }
}

// White noise at falling SNR (seeded), both rates: the frames that must
// still come back at each step. SNR is tone power over the noise power of
// the whole band 0 .. rate/2 (in a 3 kHz band it is 8.7 dB more at 44 100 Hz).
TEST(Afsk, NoiseLadder)
{
    struct step {
        double snr_db;
        int at_least;  // of 10 frames
    };
    // Measured with the sequence detector: all 10 down to -2 dB, 9 at -4 dB,
    // at most one at -6 dB (deciding each bit by a slicer's sign alone: 7 or
    // 8 at -2 dB, none at -4 dB).
    const step ladder[] = {{20, 10}, {10, 10}, {3, 10}, {0, 10}, {-2, 9}, {-4, 7}};
    auto frames = test_frames(10, 60);
    for (double rate : {44100.0, 48000.0}) {
        for (const step &s : ladder) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, SNR " << s.snr_db << " dB");
            channel ch;
            ch.rate = rate;
            ch.snr_db = s.snr_db;
            ch.seed = unsigned(s.snr_db * 10 + rate);
            outcome o = run_trial(frames, ch);
            EXPECT_GE(frames_matched(frames, o.frames), s.at_least);
        }
    }
}

// A sender 1 % fast or slow, and a radio's audio path tilting mark against
// space by 6 dB either way, alone and together with some noise: all frames.
TEST(Afsk, BitRateErrorAndTilt)
{
    struct row {
        const char *name;
        double speed, space_gain, snr_db;
    };
    const double six_db = std::pow(10.0, -6.0 / 20.0);
    const row rows[] = {
        {"1 % fast", 1.01, 1.0, 200},
        {"1 % slow", 0.99, 1.0, 200},
        {"space 6 dB down", 1.0, six_db, 200},
        {"space 6 dB up", 1.0, 1.0 / six_db, 200},
        {"fast, space down, noise", 1.01, six_db, 6},
        {"slow, space up, noise", 0.99, 1.0 / six_db, 6},
    };
    auto frames = test_frames(8, 50);
    for (double rate : {44100.0, 48000.0}) {
        for (const row &r : rows) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, " << r.name);
            channel ch;
            ch.rate = rate;
            ch.speed = r.speed;
            ch.space_gain = r.space_gain;
            ch.snr_db = r.snr_db;
            outcome o = run_trial(frames, ch);
            EXPECT_EQ(frames_matched(frames, o.frames), 8);
        }
    }
}

// Noise alone, or silence, is no carrier.
TEST(Afsk, NoCarrierWithoutSignal)
{
    for (double sigma : {0.0, 1e-4, 0.1, 0.5}) {
        SCOPED_TRACE(sigma);
        std::vector<float> audio(44100 * 5);
        std::mt19937 rng(7);
        std::normal_distribution<double> noise(0.0, sigma > 0 ? sigma : 1.0);
        for (float &x : audio)
            x = sigma > 0 ? float(noise(rng)) : 0.0f;
        afsk_demodulator d;
        afsk_demod_init(d, 44100);
        std::vector<afsk_event> events;
        afsk_demod_feed(d, audio.data(), audio.size(), events);
        long on = std::count_if(events.begin(), events.end(), [](const afsk_event &e) { return e.kind == AFSK_CARRIER_ON; });
        EXPECT_EQ(on, 0);
    }
}

// The report is a line a listener can follow as it comes: carrier on, then
// transitions later than it and than each other, each flipping the level,
// then carrier off. Noisy audio, where slicers take over from each other
// and the bits are decided some bits behind the carrier, at both rates.
TEST(Afsk, EventsFormALineInTimeOrder)
{
    auto frames = test_frames(10, 60);
    for (double rate : {44100.0, 48000.0}) {
        for (double snr : {20.0, 3.0, -2.0}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, SNR " << snr << " dB");
            channel ch;
            ch.rate = rate;
            ch.snr_db = snr;
            outcome o = run_trial(frames, ch);
            bool on = false, level = false;
            double last = -1;
            int bad_order = 0, bad_level = 0, outside = 0, ons = 0;
            for (const afsk_event &e : o.events) {
                if (e.t < last)
                    ++bad_order;
                last = e.t;
                switch (e.kind) {
                case AFSK_CARRIER_ON:
                    on = true;
                    ++ons;
                    level = e.level;
                    break;
                case AFSK_CARRIER_OFF:
                    on = false;
                    break;
                case AFSK_TRANSITION:
                    if (!on)
                        ++outside;
                    if (e.level == level)
                        ++bad_level;
                    level = e.level;
                    break;
                }
            }
            EXPECT_GE(ons, 1);
            EXPECT_EQ(bad_order, 0);
            EXPECT_EQ(bad_level, 0);
            EXPECT_EQ(outside, 0);
        }
    }
}

// Every sound-card rate the modem takes, from 8 000 Hz (under seven samples
// a bit) to 192 000 Hz, clean and with some noise: all frames back.
TEST(Afsk, DecodesAtRatesFromLowToHigh)
{
    auto frames = test_frames(6, 50);
    for (double rate : {8000.0, 11025.0, 22050.0, 96000.0, 192000.0}) {
        for (double snr : {200.0, 6.0}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, SNR " << snr << " dB");
            channel ch;
            ch.rate = rate;
            ch.snr_db = snr;
            outcome o = run_trial(frames, ch);
            EXPECT_EQ(frames_matched(frames, o.frames), 6);
        }
    }
}

namespace {

// A tone of `seconds` at `amplitude`; a glitching one (`restart` samples)
// starts each block of that many samples at phase 0, as a generator that
// forgets its phase from one block to the next.
std::vector<float> tone(double rate, double hz, double amplitude, size_t restart, double seconds)
{
    std::vector<float> audio(size_t(seconds * rate));
    for (size_t i = 0; i < audio.size(); ++i) {
        size_t k = restart ? i % restart : i;
        audio[i] = float(amplitude * std::sin(2.0 * M_PI * hz * double(k) / rate));
    }
    return audio;
}

// Appends a key-up of `frames` after `opening_flags` flags; returns when it began.
double append_key_up(std::vector<float> &audio, const std::vector<afsk_bytes> &frames, unsigned opening_flags,
                     double rate)
{
    double begin = double(audio.size()) / rate, end = 0;
    apply_default_config(cfg);
    afsk_line line = afsk_frames_to_line(frames, opening_flags, begin, &end);
    afsk_modulator m;
    m.rate = rate;
    m.level = line.start_level;
    m.produced = audio.size();
    m.phase_at = begin;
    bool level = line.start_level;
    for (double t : line.transitions) {
        level = !level;
        afsk_mod_to(m, t, level, audio);
    }
    afsk_mod_to(m, end, level, audio);
    audio.resize(audio.size() + size_t(TAIL_S * rate), 0.0f);
    return begin;
}

// Seconds of carrier before `until`.
double carrier_before(const std::vector<afsk_event> &events, double until)
{
    double on_at = -1, total = 0;
    for (const afsk_event &e : events) {
        if (e.kind == AFSK_CARRIER_ON)
            on_at = e.t;
        else if (e.kind == AFSK_CARRIER_OFF && on_at >= 0) {
            total += std::max(0.0, std::min(e.t, until) - on_at);
            on_at = -1;
        }
    }
    return on_at >= 0 ? total + std::max(0.0, until - on_at) : total;
}

} // namespace

// Steady tones, at mark, between the tones and at space, full scale and at
// a moderate level, and glitching ones, for 20 s: a carrier carries no sign
// of data there, so it is on for at most 3 s in all (3.5 with its onset),
// and a key-up that follows at once still gives all its frames.
TEST(Afsk, ToneKeysTheCarrierForAtMostThreeSeconds)
{
    struct row {
        double hz, amplitude;
        size_t restart;
    };
    const row rows[] = {
        {1200, 0.999, 0}, {1700, 0.999, 0}, {2200, 0.999, 0}, {1200, 0.2, 0}, {1700, 0.2, 0}, {2200, 0.2, 0},
        {1700, 0.999, 512}, {2200, 0.5, 256}, {1200, 0.2, 160},
    };
    const double rate = 44100, tone_s = 20;
    auto frames = test_frames(3, 40);
    for (const row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.hz << " Hz at " << r.amplitude << ", phase restarted every "
                                        << r.restart << " samples");
        std::vector<float> audio = tone(rate, r.hz, r.amplitude, r.restart, tone_s);
        double key_up = append_key_up(audio, frames, 20, rate);
        afsk_demodulator d;
        afsk_demod_init(d, rate);
        std::vector<afsk_event> events;
        afsk_demod_feed(d, audio.data(), audio.size(), events);
        EXPECT_LE(carrier_before(events, key_up), 3.5);
        auto got = afsk_line_to_frames(afsk_events_to_pieces(events, double(audio.size()) / rate));
        EXPECT_EQ(frames_matched(frames, got), 3);
    }
}

// After a glitching tone has held the carrier past its 3 s: a key-up with
// only two opening flags (no three in a row) comes on with its first good
// frame and gives the frames after it; one with the usual flags gives all;
// one that begins while the tone's carrier is still on, all too.
TEST(Afsk, KeyUpAfterToneComesOnWithSignsOfData)
{
    struct row {
        double tone_s, gap_s;
        unsigned flags;
        int at_least;
    };
    const row rows[] = {{5, 0, 2, 3}, {5, 0.3, 2, 3}, {5, 0, 20, 4}, {1, 0, 20, 4}};
    const double rate = 44100;
    auto frames = test_frames(4, 40);
    for (const row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.tone_s << " s of tone, " << r.gap_s << " s of silence, " << r.flags
                                        << " flags");
        std::vector<float> audio = tone(rate, 1700, 0.5, 512, r.tone_s);
        audio.resize(audio.size() + size_t(r.gap_s * rate), 0.0f);
        append_key_up(audio, frames, r.flags, rate);
        afsk_demodulator d;
        afsk_demod_init(d, rate);
        std::vector<afsk_event> events;
        afsk_demod_feed(d, audio.data(), audio.size(), events);
        auto got = afsk_line_to_frames(afsk_events_to_pieces(events, double(audio.size()) / rate));
        EXPECT_GE(frames_matched(frames, got), r.at_least);
    }
}

// A key-up far longer than 3 s, its frames two flags apart, clean and
// noisy: each good frame is a sign of data, so the carrier holds to the end.
TEST(Afsk, LongKeyUpOfFramesHolds)
{
    auto frames = test_frames(6, 240);  // about 1.7 s each
    for (double snr : {200.0, 3.0}) {
        SCOPED_TRACE(snr);
        channel ch;
        ch.snr_db = snr;
        outcome o = run_trial(frames, ch);
        EXPECT_EQ(frames_matched(frames, o.frames), 6);
        long ons = std::count_if(o.events.begin(), o.events.end(),
                                 [](const afsk_event &e) { return e.kind == AFSK_CARRIER_ON; });
        EXPECT_EQ(ons, 1);
    }
}

namespace {

// A sender off the standard: its tones and its bit rate against the
// standard ones.
struct sender {
    double tones = 1.0, speed = 1.0;
};

// Key-ups of one frame each, each from a phase of its own, `opening_flags`
// flags, after 0.2 s of silence
// (its last 0.1 s loud noise with `burst`, a squelch tail), white noise at
// `snr_db` over the whole (above 100: none).
std::vector<float> key_ups(const std::vector<afsk_bytes> &frames, const sender &s, unsigned opening_flags,
                           double snr_db, bool burst, unsigned seed)
{
    const double rate = 44100, amplitude = 0.5;
    std::mt19937 rng(seed);
    std::normal_distribution<double> gauss(0.0, 1.0);
    std::vector<float> audio;
    apply_default_config(cfg);
    for (const afsk_bytes &f : frames) {
        size_t start = audio.size();
        audio.resize(start + size_t(0.2 * rate), 0.0f);
        if (burst)
            for (size_t i = start + size_t(0.1 * rate); i < audio.size(); ++i)
                audio[i] = float(0.3 * gauss(rng));
        double begin = double(audio.size()) / rate, end = 0;
        afsk_line line = afsk_frames_to_line({f}, opening_flags, 0.0, &end);
        afsk_modulator m;
        m.rate = rate;
        m.amplitude = amplitude;
        m.mark_hz = AFSK_MARK_HZ * s.tones;
        m.space_hz = AFSK_SPACE_HZ * s.tones;
        m.level = line.start_level;
        m.produced = audio.size();
        m.phase_at = begin;
        m.phase = std::uniform_real_distribution<double>(0.0, 2.0 * M_PI)(rng);
        bool level = line.start_level;
        for (double t : line.transitions) {
            level = !level;
            afsk_mod_to(m, begin + t / s.speed, level, audio);
        }
        afsk_mod_to(m, begin + end / s.speed, level, audio);
    }
    audio.resize(audio.size() + size_t(0.2 * rate), 0.0f);
    if (snr_db < 100) {
        double sigma = std::sqrt(amplitude * amplitude / 2.0 / std::pow(10.0, snr_db / 10.0));
        for (float &x : audio)
            x = float(x + sigma * gauss(rng));
    }
    return audio;
}

// The frames the demodulator gives for 44 100 Hz audio.
std::vector<afsk_rx_frame> demodulate(const std::vector<float> &audio)
{
    afsk_demodulator d;
    afsk_demod_init(d, 44100);
    std::vector<afsk_event> events;
    afsk_demod_feed(d, audio.data(), audio.size(), events);
    return afsk_line_to_frames(afsk_events_to_pieces(events, double(audio.size()) / 44100 + 1.0));
}

} // namespace

// Senders whose tones are up to 4 % off, whose bit rate is up to 3 % off,
// and whose sample clock is off (both at once), clean and at SNR 10 dB:
// every frame back, each once.
TEST(Afsk, SendersOffTheStandardDecode)
{
    const sender rows[] = {{1.04, 1.0}, {0.96, 1.0}, {1.03, 1.0}, {1.0, 1.03}, {1.0, 0.97},
                           {1.03, 1.03}, {0.97, 0.97}, {1.04, 0.97}, {0.96, 1.03}};
    auto frames = test_frames(5, 60);
    for (const sender &s : rows) {
        for (double snr : {200.0, 10.0}) {
            SCOPED_TRACE(testing::Message() << "tones x" << s.tones << ", bit rate x" << s.speed << ", SNR " << snr);
            auto got = demodulate(key_ups(frames, s, 16, snr, false, 26));
            EXPECT_EQ(frames_matched(frames, got), 5);
            EXPECT_EQ(std::count_if(got.begin(), got.end(), [](const afsk_rx_frame &f) { return f.good; }), 5);
        }
    }
}

// The tones and the bit rate of a sender off the standard, as measured by
// the end of its frame: within 1 % and 0.3 %.
TEST(Afsk, MeasuresTheSendersTonesAndBitRate)
{
    const sender rows[] = {{1.0, 1.0}, {1.04, 0.97}, {0.96, 1.03}, {1.02, 1.02}};
    auto frames = test_frames(1, 120);
    for (const sender &s : rows) {
        SCOPED_TRACE(testing::Message() << "tones x" << s.tones << ", bit rate x" << s.speed);
        std::vector<float> audio = key_ups(frames, s, 16, 20.0, false, 3);
        // Up to the frame's last bytes: the carrier on, the measure whole.
        audio.resize(audio.size() - size_t(0.2 * 44100) - size_t(0.03 * 44100 / s.speed));
        afsk_demodulator d;
        afsk_demod_init(d, 44100);
        std::vector<afsk_event> events;
        afsk_demod_feed(d, audio.data(), audio.size(), events);
        ASSERT_TRUE(d.measuring.carrier);
        EXPECT_NEAR(afsk_tone_hz(d, 0), AFSK_MARK_HZ * s.tones, 0.01 * AFSK_MARK_HZ);
        EXPECT_NEAR(afsk_tone_hz(d, 1), AFSK_SPACE_HZ * s.tones, 0.01 * AFSK_SPACE_HZ);
        EXPECT_NEAR(1.0 + d.measuring.slicers[d.measuring.chosen].rate, s.speed, 0.003);
    }
}

// Key-ups with only two opening flags, starting abruptly after silence or
// after a squelch tail of loud noise, clean and at SNR 10 dB, on the
// standard tones and 3 % off: every frame back, each once.
TEST(Afsk, TwoOpeningFlagsDecode)
{
    struct row {
        sender s;
        double snr;
        bool burst;
    };
    const row rows[] = {{{}, 200, false}, {{}, 200, true}, {{}, 10, false}, {{}, 10, true}, {{1.03, 1.0}, 10, false}};
    auto frames = test_frames(5, 60);
    for (const row &r : rows) {
        SCOPED_TRACE(testing::Message() << "tones x" << r.s.tones << ", SNR " << r.snr << (r.burst ? ", burst" : ""));
        auto got = demodulate(key_ups(frames, r.s, 2, r.snr, r.burst, 12));
        EXPECT_EQ(frames_matched(frames, got), 5);
        EXPECT_EQ(std::count_if(got.begin(), got.end(), [](const afsk_rx_frame &f) { return f.good; }), 5);
    }
}
