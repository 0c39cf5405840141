// WAV files of the sound-card modem: what is written reads back, a stereo
// file gives its first channel, and what is not 16-bit PCM is refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "afsk/afsk_wav.h"
#include "support/test_support.h"

namespace {

void put_le(std::vector<unsigned char> &b, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        b.push_back((unsigned char)((v >> (8 * i)) & 0xFF));
}

// A WAV file: format, channels, bits and the sample data, with an extra
// chunk before the data (readers must skip chunks they do not know).
std::vector<unsigned char> wav_bytes(uint16_t format, uint16_t channels, uint16_t bits,
                                     const std::vector<int16_t> &data)
{
    std::vector<unsigned char> b = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
    put_le(b, 16, 4);
    put_le(b, format, 2);
    put_le(b, channels, 2);
    put_le(b, 48000, 4);
    put_le(b, 48000u * channels * bits / 8, 4);
    put_le(b, uint16_t(channels * bits / 8), 2);
    put_le(b, bits, 2);
    b.insert(b.end(), {'L', 'I', 'S', 'T', 3, 0, 0, 0, 'a', 'b', 'c', 0});
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    put_le(b, uint32_t(data.size() * 2), 4);
    for (int16_t v : data)
        put_le(b, uint16_t(v), 2);
    return b;
}

} // namespace

TEST(AfskWav, WrittenFileReadsBackAndStereoGivesFirstChannel)
{
    scratch_dir dir;
    std::string error;
    std::vector<float> in = {0.0f, 0.5f, -0.5f, 1.0f, -1.0f, 2.0f, -2.0f};
    ASSERT_TRUE(wav_save(dir.file("a.wav"), in, 44100, error)) << error;
    std::vector<float> out;
    uint32_t rate = 0;
    ASSERT_TRUE(wav_load(dir.file("a.wav"), out, rate, error)) << error;
    EXPECT_EQ(rate, 44100u);
    ASSERT_EQ(out.size(), in.size());
    // Full scale is 32767; beyond it the samples clip.
    const float expect[] = {0.0f, 16384 / 32768.0f, -16384 / 32768.0f, 32767 / 32768.0f,
                            -32767 / 32768.0f, 32767 / 32768.0f, -1.0f};
    for (size_t i = 0; i < in.size(); ++i)
        EXPECT_NEAR(out[i], expect[i], 1e-4) << i;

    write_file_bytes(dir.file("s.wav"), wav_bytes(1, 2, 16, {100, -1, -200, -1, 300, -1}));
    ASSERT_TRUE(wav_load(dir.file("s.wav"), out, rate, error)) << error;
    EXPECT_EQ(rate, 48000u);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_FLOAT_EQ(out[1] * 32768.0f, -200.0f);
}

TEST(AfskWav, RefusesWhatIsNotSixteenBitPcm)
{
    scratch_dir dir;
    struct row {
        const char *name;
        std::vector<unsigned char> bytes;
        const char *message;
    };
    std::vector<unsigned char> truncated = wav_bytes(1, 1, 16, {});
    truncated.resize(40);
    const row rows[] = {
        {"text", {'h', 'e', 'l', 'l', 'o'}, "not a WAV file"},
        {"8-bit", wav_bytes(1, 1, 8, {1, 2}), "not 16-bit PCM"},
        {"float", wav_bytes(3, 1, 16, {1, 2}), "not 16-bit PCM"},
        {"no data chunk", truncated, "without sample data"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        write_file_bytes(dir.file("x.wav"), r.bytes);
        std::vector<float> out;
        uint32_t rate = 0;
        std::string error;
        EXPECT_FALSE(wav_load(dir.file("x.wav"), out, rate, error));
        EXPECT_NE(error.find(r.message), std::string::npos) << error;
    }
    std::vector<float> out;
    uint32_t rate = 0;
    std::string error;
    EXPECT_FALSE(wav_load(dir.file("missing.wav"), out, rate, error));
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;
}
