// Bell 202 modulator and demodulator (see afsk.h for the chain).
#include "afsk/afsk.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace {

constexpr double TWO_PI = 6.283185307179586;

// Band-pass edges and length (seconds of taps).
constexpr double BPF_LOW_HZ = 700.0;
constexpr double BPF_HIGH_HZ = 2700.0;
constexpr double BPF_SECONDS = 0.003;
// Correlator window: flat, just over one period of the tones' difference
// (1 ms, 1.2 bits), so that each correlator has (nearly) a null at the other
// tone. Measured on noisy audio, a shade longer than 1 ms decodes best: at
// 5 % over, a radio's tilt (either tone 6 dB down) costs the least, and a
// level signal about what it does at 2 % (measured with the bits decided by
// a slicer's sign; with the sequence detector 2 % and 5 % are alike).
constexpr double LPF_SECONDS = 1.05 / (AFSK_SPACE_HZ - AFSK_MARK_HZ);
// Time constant of the fall of the tone level estimates, in bits.
constexpr double LEVEL_BITS = 64.0;
// Share of a rise in a tone's amplitude its level takes per sample.
constexpr double LEVEL_ATTACK = 0.5;
// Largest level ratio of the tones the discriminator allows for (12 dB).
constexpr double MAX_TILT = 4.0;
// Loop gains: share of the phase error taken out at each crossing.
constexpr double GAIN_ACQUIRE = 0.5;
constexpr double GAIN_LOCKED = 0.07;
// The loop counts as locked below CARRIER_ON_QUALITY, and once the carrier
// is on, below this quality: well above where the carrier comes on, so
// that a weak signal is followed at the low gain (the high one follows
// noise).
constexpr double LOCK_QUALITY = 0.4;
// Share of the phase error per bit taken into the learnt bit rate at each
// crossing, and the largest bit rate error learnt (3 %).
constexpr double RATE_GAIN = 0.002;
constexpr double MAX_RATE_ERROR = 0.03;
// Weight of one crossing in the running lock quality.
constexpr double QUALITY_ALPHA = 0.06;
// The quality never goes worse than this, so that a burst of glitches (the
// onset of a signal) is forgotten in a few good crossings.
constexpr double QUALITY_MAX = 0.5;
// Carrier on below, off above this quality (mean distance of crossing gaps
// from whole bits); white noise alone mostly stays above 0.3: measured on an
// hour of it, the carrier came on never at 0.18, eight times at 0.2.
constexpr double CARRIER_ON_QUALITY = 0.18;
constexpr double CARRIER_OFF_QUALITY = 0.3;
// HDLC flags (01111110) back to back among the decided bits (1 = no change
// of level) that bring the carrier on however irregular the crossings: on
// noise, three come once in 2^24 bits (four hours).
constexpr uint32_t FLAGS_MASK = 0xFFFFFF;
constexpr uint32_t FLAGS = 0x7E7E7E;
// Signs of data among the decided bits are three flags in a row (above) and
// a frame with a good FCS. A carrier that runs this many bits without one
// (3 s: more than the longest AX.25 frame takes, 330 bytes with the most bit
// stuffing in 2.6 s) goes off, and only a sign of data brings it on again:
// a steady or glitching tone can key the carrier with crossings as regular
// as a signal's, but carries no frame. The bits are counted over the
// key-ups since the last sign, so that a tone that keys the carrier on and
// off adds up too.
constexpr uint64_t DATALESS_BITS = 3600;
// Frames checked: from AX.25's shortest (two addresses, control, FCS) to
// far past its longest.
constexpr uint32_t FRAME_MIN_BYTES = 17;
constexpr uint32_t FRAME_MAX_BYTES = 1024;
// The FCS (CRC-CCITT, reflected, preset to ones) over a frame and its own
// FCS when the frame is whole.
constexpr uint16_t FCS_PRESET = 0xFFFF;
constexpr uint16_t FCS_POLY = 0x8408;
constexpr uint16_t FCS_GOOD = 0xF0B8;
// Bits of poor crossings after which the carrier is off.
constexpr uint64_t CARRIER_HANG_BITS = 16;
// Crossings a slicer must have seen before its quality counts.
constexpr uint32_t MIN_TRANSITIONS = 12;
// Bits without a crossing after which the carrier is gone (HDLC never
// sends more than seven bits without a transition).
constexpr uint64_t MAX_BITS_WITHOUT_CROSSING = 16;
// A slicer takes over the line only when this much better than the one in use.
constexpr double SWITCH_RATIO = 0.6;
// Bits of the sequence detector's view: the bit decided and three each
// side. Measured on noisy audio: 3 bits decode far better than a slicer's
// sign, 5 better again, 7 a little better than 5, 9 no better than 7.
constexpr int SEQ_BITS = 7;
// Threshold offsets of the slicers, the plain zero first.
constexpr double SLICER_OFFSETS[AFSK_SLICERS] = {0.0, -0.15, 0.15, -0.3, 0.3};

double sinc(double x) { return x == 0.0 ? 1.0 : std::sin(M_PI * x) / (M_PI * x); }

// Windowed-sinc band-pass, Blackman window, odd length.
std::vector<float> band_pass(double rate)
{
    size_t n = size_t(std::lround(BPF_SECONDS * rate)) | 1u;
    std::vector<float> h(n);
    double mid = double(n - 1) / 2.0;
    double lo = BPF_LOW_HZ / rate, hi = BPF_HIGH_HZ / rate;
    for (size_t i = 0; i < n; ++i) {
        double k = double(i) - mid;
        double w = 0.42 - 0.5 * std::cos(TWO_PI * double(i) / double(n - 1)) +
                   0.08 * std::cos(2.0 * TWO_PI * double(i) / double(n - 1));
        h[i] = float(w * (2.0 * hi * sinc(2.0 * hi * k) - 2.0 * lo * sinc(2.0 * lo * k)));
    }
    // Unity gain half-way between the tones.
    double f0 = 0.5 * (AFSK_MARK_HZ + AFSK_SPACE_HZ) / rate, re = 0, im = 0;
    for (size_t i = 0; i < n; ++i) {
        re += h[i] * std::cos(TWO_PI * f0 * double(i));
        im += h[i] * std::sin(TWO_PI * f0 * double(i));
    }
    double g = std::hypot(re, im);
    for (float &v : h)
        v = float(v / g);
    return h;
}

// Flat correlator window, unit sum.
std::vector<float> correlator_window(double rate)
{
    size_t n = size_t(std::lround(LPF_SECONDS * rate));
    return std::vector<float>(n, float(1.0 / double(n)));
}

// FIR output over a ring whose newest sample is at `newest`.
inline double fir(const std::vector<float> &taps, const std::vector<float> &ring, size_t newest)
{
    size_t len = ring.size();
    double acc = 0;
    size_t j = newest;
    for (size_t i = 0; i < taps.size(); ++i) {
        acc += double(taps[i]) * double(ring[j]);
        j = j == 0 ? len - 1 : j - 1;
    }
    return acc;
}

inline void rotate(double &re, double &im, double step_re, double step_im)
{
    double r = re * step_re - im * step_im;
    im = re * step_im + im * step_re;
    re = r;
}

} // namespace

void afsk_mod_to(afsk_modulator &m, double until, bool level, std::vector<float> &out)
{
    for (;;) {
        double t = double(m.produced) / m.rate;
        if (t >= until)
            break;
        double f = m.level ? AFSK_MARK_HZ : AFSK_SPACE_HZ;
        double ph = m.phase + TWO_PI * f * (t - m.phase_at);
        out.push_back(float(m.amplitude * (m.level ? 1.0 : m.space_gain) * std::sin(ph)));
        m.phase = std::fmod(ph, TWO_PI);
        m.phase_at = t;
        ++m.produced;
    }
    if (level != m.level && until > m.phase_at) {
        double f = m.level ? AFSK_MARK_HZ : AFSK_SPACE_HZ;
        m.phase = std::fmod(m.phase + TWO_PI * f * (until - m.phase_at), TWO_PI);
        m.phase_at = until;
    }
    m.level = level;
}

std::vector<float> afsk_modulate(const afsk_line &line, double begin, double end, double rate,
                                 double amplitude)
{
    afsk_modulator m;
    m.rate = rate;
    m.amplitude = amplitude;
    m.level = line.start_level;
    std::vector<float> out;
    out.reserve(size_t(end * rate) + 1);
    while (double(out.size()) / rate < begin)
        out.push_back(0.0f);
    m.produced = out.size();
    m.phase_at = double(m.produced) / rate;
    bool level = line.start_level;
    for (double t : line.transitions) {
        level = !level;
        afsk_mod_to(m, t, level, out);
    }
    afsk_mod_to(m, end, level, out);
    return out;
}

void afsk_demod_init(afsk_demodulator &d, double rate, int slicers)
{
    d = afsk_demodulator{};
    d.rate = rate;
    d.samples_per_bit = rate / AFSK_BAUD;
    d.bpf = band_pass(rate);
    d.lpf = correlator_window(rate);
    d.delay = double(d.bpf.size() - 1) / 2.0 + double(d.lpf.size() - 1) / 2.0;
    d.in_ring.assign(d.bpf.size(), 0.0f);
    for (auto &r : d.mix_ring)
        r.assign(d.lpf.size(), 0.0f);
    d.mark_step_re = std::cos(TWO_PI * AFSK_MARK_HZ / rate);
    d.mark_step_im = std::sin(TWO_PI * AFSK_MARK_HZ / rate);
    d.space_step_re = std::cos(TWO_PI * AFSK_SPACE_HZ / rate);
    d.space_step_im = std::sin(TWO_PI * AFSK_SPACE_HZ / rate);
    size_t ring = 1;
    while (double(ring) < double(SEQ_BITS + 3) * d.samples_per_bit + double(d.lpf.size()) + 8.0)
        ring *= 2;
    d.y_ring.assign(ring, 0.0f);
    d.n_slicers = std::clamp(slicers, 1, AFSK_SLICERS);
    for (int i = 0; i < d.n_slicers; ++i)
        d.slicers[i].offset = SLICER_OFFSETS[i];
}

namespace {

// Stream time of a sample position (fractional), filter delay taken off.
inline double stream_time(const afsk_demodulator &d, double sample)
{
    return (sample - d.delay) / d.rate;
}

// One slicer on one discriminator sample. Returns true when it decided a
// bit at this sample; `edge` is then the sample position of that bit's
// leading edge.
bool slicer_step(afsk_demodulator &d, afsk_slicer &s, double prev_disc, double disc, bool *changed,
                 double *edge)
{
    const double step = 1.0 / d.samples_per_bit;
    double v = disc + s.offset;
    bool sign = v > 0;
    double before = s.clock;
    s.clock += step * (1.0 + s.rate);
    if (sign != s.prev_sign) {
        // Where between the two samples the crossing lies (0 = previous).
        double pv = prev_disc + s.offset;
        double frac = pv == v ? 0.5 : std::clamp(pv / (pv - v), 0.0, 1.0);
        double at = before + frac * step;  // clock phase at the crossing
        double when = double(d.n) - 1.0 + frac;  // sample position of the crossing
        // Lock quality from the spacing of crossings alone, which the loop
        // cannot bend: a whole number of bits (at least one) apart on a
        // signal, anything on noise.
        double gap = (when - s.last_crossing) / d.samples_per_bit;
        double whole = std::max(1.0, std::round(gap));
        double miss = std::min(0.5, std::fabs(gap - whole));
        s.quality = std::min(QUALITY_MAX, s.quality + QUALITY_ALPHA * (miss - s.quality));
        s.last_crossing = when;
        ++s.transitions;
        s.prev_sign = sign;
        // Signed distance from the nearest edge (edges at +-0.5). A crossing
        // hard after another is a glitch and does not move the clock.
        if (gap >= 0.5) {
            double e = at > 0 ? at - 0.5 : at + 0.5;
            bool locked = s.transitions >= MIN_TRANSITIONS &&
                          s.quality < (d.carrier ? LOCK_QUALITY : CARRIER_ON_QUALITY);
            s.clock -= (locked ? GAIN_LOCKED : GAIN_ACQUIRE) * e;
            // While the carrier is on, the loop also learns the sender's
            // bit rate from the error per bit, so that a sender off
            // 1200 bit/s costs no standing phase error at the low gain.
            if (locked && d.carrier)
                s.rate = std::clamp(s.rate - RATE_GAIN * e / whole, -MAX_RATE_ERROR, MAX_RATE_ERROR);
        }
    }
    bool decided = false;
    if (before < 0.0 && s.clock >= 0.0) {
        // The middle of a bit lies in this sample interval.
        bool level = sign;
        *changed = level != s.level;
        s.level = level;
        double middle = double(d.n) - s.clock / step;
        *edge = middle - 0.5 * d.samples_per_bit;
        decided = true;
    }
    if (s.clock >= 0.5)
        s.clock -= 1.0;
    else if (s.clock < -0.5)
        s.clock += 1.0;
    return decided;
}

// The slicer that should drive the line now, or -1 when none is locked.
int best_slicer(const afsk_demodulator &d)
{
    int best = -1;
    for (int i = 0; i < d.n_slicers; ++i) {
        const afsk_slicer &s = d.slicers[i];
        if (s.transitions < MIN_TRANSITIONS)
            continue;
        if (best < 0 || s.quality < d.slicers[best].quality)
            best = i;
    }
    return best;
}

// The tone of the bit whose middle lies at band-pass output position `c`,
// decided over SEQ_BITS bits around it. The tones are phase-continuous, so
// each sequence of tones over those bits is one waveform up to its starting
// phase, and with each tone at the amplitude its level shows (a radio's
// tilt included). The sequence whose waveform fits the audio best in least
// squares, the phase fitted too, wins, and its middle bit is the decision:
// that is the one with the largest 2 |correlation| - energy, the energy
// term keeping sequences of the louder tone from winning by their loudness.
bool sequence_bit(const afsk_demodulator &d, double c)
{
    const double spb = d.samples_per_bit;
    const size_t mask = d.y_ring.size() - 1;
    const double freq[2] = {AFSK_MARK_HZ, AFSK_SPACE_HZ};
    // Each tone's amplitude: twice its correlator's level (a tone of
    // amplitude A correlates to A / 2 with a unit phasor).
    const double weight[2] = {2.0 * std::max(d.mark_level, d.space_level / MAX_TILT),
                              2.0 * std::max(d.space_level, d.mark_level / MAX_TILT)};
    // A bit's waveform energy at each tone: A^2 / 2 per sample.
    const double energy[2] = {0.5 * spb * weight[0] * weight[0], 0.5 * spb * weight[1] * weight[1]};
    // Per bit and tone: the correlation with the tone starting at phase 0
    // at the bit's leading edge.
    double cre[SEQ_BITS][2], cim[SEQ_BITS][2];
    // Each tone's phase advance over one bit.
    double rot_re[2], rot_im[2];
    for (int t = 0; t < 2; ++t) {
        double step_re = std::cos(TWO_PI * freq[t] / d.rate), step_im = -std::sin(TWO_PI * freq[t] / d.rate);
        rot_re[t] = std::cos(TWO_PI * freq[t] * spb / d.rate);
        rot_im[t] = -std::sin(TWO_PI * freq[t] * spb / d.rate);
        for (int j = 0; j < SEQ_BITS; ++j) {
            double start = c + (double(j - SEQ_BITS / 2) - 0.5) * spb;
            double first = std::ceil(start);
            double a = -TWO_PI * freq[t] * (first - start) / d.rate;
            double p_re = std::cos(a), p_im = std::sin(a), re = 0, im = 0;
            auto i = uint64_t(first);
            for (uint64_t end = uint64_t(std::ceil(start + spb)); i < end; ++i) {
                double y = d.y_ring[i & mask];
                re += y * p_re;
                im += y * p_im;
                rotate(p_re, p_im, step_re, step_im);
            }
            cre[j][t] = re * weight[t];
            cim[j][t] = im * weight[t];
        }
    }
    // Sequence h has bit j's tone (1 space) in bit SEQ_BITS - 1 - j of h,
    // so that sequences taken in order share their first bits: the sums and
    // phases up to bit j are kept and only the bits after the first one
    // that changed are done again.
    double sum_re[SEQ_BITS + 1] = {}, sum_im[SEQ_BITS + 1] = {}, sum_energy[SEQ_BITS + 1] = {};
    double ph_re[SEQ_BITS + 1] = {1.0}, ph_im[SEQ_BITS + 1] = {};
    double best[2] = {-HUGE_VAL, -HUGE_VAL};  // best fit with the middle bit mark, space
    for (unsigned h = 0; h < (1u << SEQ_BITS); ++h) {
        int from = h == 0 ? 0 : SEQ_BITS - 1 - std::countr_zero(h);
        for (int j = from; j < SEQ_BITS; ++j) {
            int t = int(h >> (SEQ_BITS - 1 - j)) & 1;
            sum_re[j + 1] = sum_re[j] + ph_re[j] * cre[j][t] - ph_im[j] * cim[j][t];
            sum_im[j + 1] = sum_im[j] + ph_re[j] * cim[j][t] + ph_im[j] * cre[j][t];
            ph_re[j + 1] = ph_re[j] * rot_re[t] - ph_im[j] * rot_im[t];
            ph_im[j + 1] = ph_re[j] * rot_im[t] + ph_im[j] * rot_re[t];
            sum_energy[j + 1] = sum_energy[j] + energy[t];
        }
        double fit = 2.0 * std::sqrt(sum_re[SEQ_BITS] * sum_re[SEQ_BITS] + sum_im[SEQ_BITS] * sum_im[SEQ_BITS]) -
                     sum_energy[SEQ_BITS];
        int middle = int(h >> (SEQ_BITS - 1 - SEQ_BITS / 2)) & 1;
        best[middle] = std::max(best[middle], fit);
    }
    return best[0] >= best[1];
}

// Follows the HDLC framing of the decided bits (`one`: no change of level)
// and tells when a frame with a good FCS has just ended, at its closing flag.
bool frame_check(afsk_demodulator &d, bool one)
{
    if (!one && d.hdlc_ones == 5) {
        d.hdlc_ones = 0;  // a zero stuffed after five ones
        return false;
    }
    if (!one && d.hdlc_ones == 6) {
        // A flag: it closes the frame before it, which ended seven bits
        // ago (the flag's leading zero and six ones were taken in as data),
        // and opens the next.
        bool good = d.hdlc_open && d.hdlc_bits % 8 == 7 && d.hdlc_bits / 8 >= FRAME_MIN_BYTES &&
                    d.hdlc_fcs == FCS_GOOD;
        d.hdlc_open = true;
        d.hdlc_bits = 0;
        d.hdlc_fcs = FCS_PRESET;
        d.hdlc_ones = 0;
        return good;
    }
    d.hdlc_ones = one ? std::min(d.hdlc_ones + 1, 7u) : 0;
    // Seven ones (an abort, or no signal) or too many bits: no frame here.
    if (d.hdlc_ones > 6 || d.hdlc_bits >= 8 * FRAME_MAX_BYTES)
        d.hdlc_open = false;
    if (!d.hdlc_open)
        return false;
    d.hdlc_byte = uint8_t(d.hdlc_byte >> 1 | (one ? 0x80 : 0));
    if (++d.hdlc_bits % 8 == 0) {
        d.hdlc_fcs ^= d.hdlc_byte;
        for (int i = 0; i < 8; ++i)
            d.hdlc_fcs = uint16_t(d.hdlc_fcs & 1 ? (d.hdlc_fcs >> 1) ^ FCS_POLY : d.hdlc_fcs >> 1);
    }
    return false;
}

// Decides the bits the chosen slicer's clock has made ready, its bit just
// decided having its middle at discriminator position `middle`, and reports
// the line's transitions while the carrier is on.
void sequence_step(afsk_demodulator &d, double middle, std::vector<afsk_event> &out)
{
    const double spb = d.samples_per_bit;
    const double window_delay = double(d.lpf.size() - 1) / 2.0;
    // The latest bit whose neighbours are all in: its middle in band-pass
    // output time.
    double c = middle - window_delay - double(SEQ_BITS / 2) * spb;
    // At a low sample rate the window may reach less than half a bit past
    // the middle: then one bit earlier, so as never to read samples not in.
    if (std::ceil(c + (double(SEQ_BITS / 2) + 0.5) * spb) > double(d.n) + 1.0)
        c -= spb;
    if (c < double(SEQ_BITS / 2 + 2) * spb)
        return;  // not enough audio in yet
    double since = c - d.seq_middle;
    if (since < 0.5 * spb)
        return;  // that bit is decided already (the chosen slicer changed)
    // A bit skipped over by a change of slicer is decided too.
    double first = since > 1.5 * spb && since < 2.5 * spb ? c - spb : c;
    for (double m = first; m <= c + 1.0; m += spb) {
        bool level = sequence_bit(d, m);
        double t = stream_time(d, m + window_delay - 0.5 * spb);
        // (A bit no later than the carrier's coming on is part of the line
        // it reported then.)
        if (d.carrier && level != d.line && t > d.carrier_on_t) {
            d.line = level;
            out.push_back({AFSK_TRANSITION, t, level});
        }
        bool one = level == d.seq_level;
        d.seq_bits = d.seq_bits << 1 | (one ? 1u : 0u);
        d.seq_flags = (d.seq_bits & FLAGS_MASK) == FLAGS;
        if (frame_check(d, one) || d.seq_flags) {
            d.dataless_bits = 0;
            d.data_wanted = false;
        } else if (d.carrier) {
            ++d.dataless_bits;
        }
        d.seq_level = level;
        d.seq_middle = m;
    }
}

} // namespace

void afsk_demod_feed(afsk_demodulator &d, const float *x, size_t count, std::vector<afsk_event> &out)
{
    const double level_alpha = 1.0 / (LEVEL_BITS * d.samples_per_bit);
    for (size_t k = 0; k < count; ++k) {
        // 1. Band-pass.
        d.in_ring[d.pos % d.in_ring.size()] = x[k];
        double y = fir(d.bpf, d.in_ring, d.pos % d.in_ring.size());
        d.y_ring[d.n & (d.y_ring.size() - 1)] = float(y);
        // 2. Correlators.
        // The window is flat: each correlator is a running sum of its
        // mixer products over the window, the oldest leaving as the newest
        // comes in (summed afresh now and then against rounding drift).
        size_t mp = d.pos % d.lpf.size();
        const float prod[4] = {float(y * d.mark_re), float(y * d.mark_im), float(y * d.space_re),
                               float(y * d.space_im)};
        for (int c = 0; c < 4; ++c) {
            d.mix_sum[c] += double(prod[c]) - double(d.mix_ring[c][mp]);
            d.mix_ring[c][mp] = prod[c];
        }
        if (mp == 0 && (d.n & 4095) < d.lpf.size()) {
            for (int c = 0; c < 4; ++c) {
                double sum = 0;
                for (float v : d.mix_ring[c])
                    sum += double(v);
                d.mix_sum[c] = sum;
            }
        }
        rotate(d.mark_re, d.mark_im, d.mark_step_re, d.mark_step_im);
        rotate(d.space_re, d.space_im, d.space_step_re, d.space_step_im);
        if ((d.n & 1023) == 0) {
            double gm = 1.0 / std::hypot(d.mark_re, d.mark_im);
            double gs = 1.0 / std::hypot(d.space_re, d.space_im);
            d.mark_re *= gm, d.mark_im *= gm, d.space_re *= gs, d.space_im *= gs;
        }
        const double w = d.lpf[0];
        double mark = w * std::hypot(d.mix_sum[0], d.mix_sum[1]);
        double space = w * std::hypot(d.mix_sum[2], d.mix_sum[3]);
        d.pos = (d.pos + 1) % (d.in_ring.size() * d.lpf.size());
        // 3. Discriminator against each tone's own level.
        // Each level holds its tone's recent peak: a rise is taken almost at
        // once, a fall slowly (runs of one tone last at most seven bits).
        d.mark_level += (mark > d.mark_level ? LEVEL_ATTACK : level_alpha) * (mark - d.mark_level);
        d.space_level += (space > d.space_level ? LEVEL_ATTACK : level_alpha) * (space - d.space_level);
        // Neither level is taken as more than MAX_TILT below the other, so a
        // tone that has not been heard yet does not weigh without bound.
        double ml = std::max(d.mark_level, d.space_level / MAX_TILT);
        double sl = std::max(d.space_level, d.mark_level / MAX_TILT);
        constexpr double tiny = 1e-12;
        double mn = mark / (ml + tiny), sn = space / (sl + tiny);
        double disc = (mn - sn) / (mn + sn + tiny);
        // 4., 5. Slicers.
        bool chosen_decided = false, chosen_changed = false;
        double chosen_edge = 0;
        for (int i = 0; i < d.n_slicers; ++i) {
            bool changed = false;
            double edge = 0;
            if (slicer_step(d, d.slicers[i], d.prev_disc, disc, &changed, &edge) && i == d.chosen) {
                chosen_decided = true;
                chosen_changed = changed;
                chosen_edge = edge;
            }
        }
        d.prev_disc = disc;
        // 6. Carrier and the line.
        if (chosen_decided) {
            ++d.bits_since_crossing;
            if (chosen_changed)
                d.bits_since_crossing = 0;
        }
        if (chosen_decided)
            sequence_step(d, chosen_edge + 0.5 * d.samples_per_bit, out);
        int best = best_slicer(d);
        double now = stream_time(d, double(d.n));
        if (!d.carrier) {
            if (best >= 0 && (d.seq_flags || (d.slicers[best].quality < CARRIER_ON_QUALITY && !d.data_wanted))) {
                d.carrier = true;
                d.chosen = best;
                // The bits are decided some bits behind the slicers, so the
                // carrier is reported on from the middle of the last bit
                // decided, with that bit's level: the line from there on is
                // the bits still to be decided.
                double known = d.seq_middle > 0 ? stream_time(d, d.seq_middle + double(d.lpf.size() - 1) / 2.0)
                                                : now;
                d.carrier_on_t = std::max(known, d.carrier_off_t);
                d.line = d.seq_level;
                d.bits_since_crossing = 0;
                d.bits_poor = 0;
                out.push_back({AFSK_CARRIER_ON, d.carrier_on_t, d.line});
            } else if (best >= 0) {
                d.chosen = best;
            }
        } else {
            const afsk_slicer &c = d.slicers[d.chosen];
            // Poor crossings must last CARRIER_HANG_BITS before the carrier
            // counts as gone: a burst of noise inside a frame is not its end.
            if (chosen_decided)
                d.bits_poor = c.quality > CARRIER_OFF_QUALITY && !d.seq_flags ? d.bits_poor + 1 : 0;
            if (d.dataless_bits > DATALESS_BITS) {
                d.data_wanted = true;
                d.dataless_bits = 0;
            }
            if (d.bits_poor > CARRIER_HANG_BITS || d.bits_since_crossing > MAX_BITS_WITHOUT_CROSSING ||
                d.data_wanted) {
                d.carrier = false;
                d.carrier_off_t = now;
                out.push_back({AFSK_CARRIER_OFF, now, d.line});
                for (int i = 0; i < d.n_slicers; ++i) {
                    d.slicers[i].transitions = 0;
                    d.slicers[i].rate = 0.0;
                }
            } else if (chosen_decided && best >= 0 && best != d.chosen &&
                       d.slicers[best].quality < SWITCH_RATIO * c.quality &&
                       d.slicers[best].level == c.level) {
                d.chosen = best;
            }
        }
        ++d.n;
    }
}
