// WAV files of the sound-card modem: 16-bit PCM, read as mono samples of
// full scale 1.0 (the first channel of a stereo file), written mono.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct wav_format {
    uint32_t rate = 0;
    uint16_t channels = 0;
    uint32_t data_bytes = 0;  // length of the sample data
};

// Reads the header of an open file up to the start of its sample data.
// False with `error` set when it is not a 16-bit PCM WAV file.
bool wav_read_header(std::FILE *f, wav_format &fmt, std::string &error);

// Reads up to `max` frames of samples (the first channel); returns how many.
size_t wav_read_samples(std::FILE *f, const wav_format &fmt, float *out, size_t max);

// A whole file. False with `error` set when it cannot be read.
bool wav_load(const std::string &path, std::vector<float> &samples, uint32_t &rate, std::string &error);

// Writes samples (clipped to full scale) as a mono 16-bit file.
bool wav_save(const std::string &path, const std::vector<float> &samples, uint32_t rate, std::string &error);

// Writes the 44-byte header of a mono 16-bit file at `rate` whose sample
// data is `data_bytes` long. A recording that grows as it goes writes it
// with 0 first and, rewound, with the true length once it ends.
void wav_write_header(std::FILE *f, uint32_t rate, uint32_t data_bytes);

// Appends samples (clipped to full scale) as 16 bits.
void wav_write_samples(std::FILE *f, const float *samples, size_t n);

// A sample of full scale 1.0 as 16 bits, clipped.
int16_t wav_sample16(float x);
