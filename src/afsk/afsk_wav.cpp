// 16-bit PCM WAV reading and writing.
#include "afsk/afsk_wav.h"

#include <cerrno>
#include <cmath>
#include <cstring>

namespace {

uint32_t le32(const uint8_t *b) { return uint32_t(b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24); }
uint16_t le16(const uint8_t *b) { return uint16_t(b[0] | b[1] << 8); }

void put_le(std::FILE *f, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        std::fputc(int((v >> (8 * i)) & 0xFF), f);
}

} // namespace

bool wav_read_header(std::FILE *f, wav_format &fmt, std::string &error)
{
    uint8_t riff[12];
    if (std::fread(riff, 1, 12, f) != 12 || std::memcmp(riff, "RIFF", 4) || std::memcmp(riff + 8, "WAVE", 4)) {
        error = "not a WAV file";
        return false;
    }
    bool have_fmt = false;
    for (;;) {
        uint8_t chunk[8];
        if (std::fread(chunk, 1, 8, f) != 8) {
            error = "WAV file without sample data";
            return false;
        }
        uint32_t size = le32(chunk + 4);
        if (!std::memcmp(chunk, "fmt ", 4)) {
            uint8_t b[16];
            if (size < 16 || std::fread(b, 1, 16, f) != 16) {
                error = "bad WAV format chunk";
                return false;
            }
            uint16_t format = le16(b), bits = le16(b + 14);
            fmt.channels = le16(b + 2);
            fmt.rate = le32(b + 4);
            if ((format != 1 && format != 0xFFFE) || bits != 16 || fmt.channels == 0) {
                error = "WAV file is not 16-bit PCM";
                return false;
            }
            have_fmt = true;
            size -= 16;
        } else if (!std::memcmp(chunk, "data", 4)) {
            if (!have_fmt) {
                error = "WAV sample data before its format";
                return false;
            }
            fmt.data_bytes = size;
            return true;
        }
        // Skip the rest of the chunk (chunks are padded to even sizes).
        if (std::fseek(f, long(size + (size & 1)), SEEK_CUR) != 0) {
            error = "truncated WAV file";
            return false;
        }
    }
}

size_t wav_read_samples(std::FILE *f, const wav_format &fmt, float *out, size_t max)
{
    size_t frame = size_t(fmt.channels) * 2;
    std::vector<uint8_t> buf(frame * max);
    size_t got = std::fread(buf.data(), frame, max, f);
    for (size_t i = 0; i < got; ++i)
        out[i] = float(int16_t(le16(&buf[i * frame]))) / 32768.0f;
    return got;
}

bool wav_load(const std::string &path, std::vector<float> &samples, uint32_t &rate, std::string &error)
{
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    wav_format fmt;
    if (!wav_read_header(f, fmt, error)) {
        error = path + ": " + error;
        std::fclose(f);
        return false;
    }
    rate = fmt.rate;
    samples.clear();
    float block[4096];
    size_t n;
    while ((n = wav_read_samples(f, fmt, block, 4096)) > 0)
        samples.insert(samples.end(), block, block + n);
    std::fclose(f);
    return true;
}

int16_t wav_sample16(float x)
{
    double v = std::round(double(x) * 32767.0);
    return int16_t(std::fmax(-32768.0, std::fmin(32767.0, v)));
}

void wav_write_header(std::FILE *f, uint32_t rate, uint32_t data_bytes)
{
    std::fwrite("RIFF", 1, 4, f);
    put_le(f, 36 + data_bytes, 4);
    std::fwrite("WAVEfmt ", 1, 8, f);
    put_le(f, 16, 4);
    put_le(f, 1, 2);         // PCM
    put_le(f, 1, 2);         // mono
    put_le(f, rate, 4);
    put_le(f, rate * 2, 4);  // bytes per second
    put_le(f, 2, 2);         // block align
    put_le(f, 16, 2);        // bits per sample
    std::fwrite("data", 1, 4, f);
    put_le(f, data_bytes, 4);
}

void wav_write_samples(std::FILE *f, const float *samples, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        put_le(f, uint16_t(wav_sample16(samples[i])), 2);
}

bool wav_save(const std::string &path, const std::vector<float> &samples, uint32_t rate, std::string &error)
{
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    wav_write_header(f, rate, uint32_t(samples.size() * 2));
    wav_write_samples(f, samples.data(), samples.size());
    if (std::fclose(f) != 0) {
        error = path + ": write error";
        return false;
    }
    return true;
}
