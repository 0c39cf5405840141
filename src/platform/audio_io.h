// Audio endpoints of the sound-card modem: where its samples come from and
// go to. Samples are 16-bit signed little-endian mono.
//
//   raw:PATH        a file or FIFO of raw samples ("-": standard input or
//                   output); as a source it is paced to real time, so a
//                   recording plays as if it came off the air; a FIFO or
//                   pipe whose writer pauses for more than 0.1 s (a modem
//                   program that writes only while it transmits) is heard as
//                   silence meanwhile
//   wav:PATH        (source only) a 16-bit PCM WAV file, paced; its own
//                   sample rate is used
//   udp:PORT        (source) datagrams of raw samples received on PORT of
//                   127.0.0.1 (this machine only)
//   udp:HOST:PORT   (source) the same on address HOST ([::] or 0.0.0.0:
//                   every address); (sink) datagrams of raw samples sent to
//                   HOST:PORT
//   alsa:DEVICE     a sound card through ALSA (e.g. alsa:plughw:1,0), when
//                   the program was built with the ALSA library
//
// UDP and sound cards deliver in their own time and are not paced. A
// datagram received is taken whole (any size UDP carries) and holds whole
// samples from its first byte: an odd last byte is dropped.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct audio_source;
struct audio_sink;

// Opens a source; `rate` is the rate of raw and UDP samples. nullptr with
// `error` set when the form is unknown or the device cannot be opened.
audio_source *audio_source_open(const std::string &spec, uint32_t rate, std::string &error);
// Sample rate of the source (a WAV file's own).
uint32_t audio_source_rate(const audio_source *s);
// Waits at most `timeout_ms` for samples and reads up to `max` of them (a
// paced source waits, within the time-out, until `max` are due). Returns
// the count (0: none yet), or -1 at the end of the stream (with `error` set
// when it ended by an error).
long audio_source_read(audio_source *s, int16_t *out, size_t max, int timeout_ms, std::string &error);
void audio_source_close(audio_source *s);

// Opens a sink for samples at `rate`. nullptr with `error` set on failure.
audio_sink *audio_sink_open(const std::string &spec, uint32_t rate, std::string &error);
// A sink that takes nothing for this long has stalled (a FIFO whose reader
// stopped reading, a sound card that stopped playing).
constexpr int AUDIO_SINK_STALL_MS = 500;

// Writes all the samples; false with `error` set on failure, or when the
// sink stalled (AUDIO_SINK_STALL_MS).
bool audio_sink_write(audio_sink *s, const int16_t *samples, size_t n, std::string &error);
void audio_sink_close(audio_sink *s);

// Sleeps for that many milliseconds (a signal ends it early).
void audio_sleep_ms(int ms);
