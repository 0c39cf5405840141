// KISS framing: escapes both ways, frames in any pieces, and the stream
// faults a TNC or a client can produce.
#include "phys/kiss.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using bytes = std::vector<uint8_t>;

bytes encode(uint8_t command, const bytes &data)
{
    // kiss_encode writes before the length is known, so the buffer starts at the size
    // kiss_encoded_size gives for this many data bytes and is then cut to the count returned.
    bytes out(kiss_encoded_size(data.size()));
    out.resize(kiss_encode(command, data.data(), data.size(), out.data()));
    return out;
}

// What a stream decodes to: "F<cmd>:<hex>" per frame, "LONG" and "ESC" per
// dropped frame.
std::vector<std::string> decode(const bytes &stream)
{
    // A fresh decoder for each stream, so a frame left open in one table row cannot run into the
    // next.
    kiss_decoder d;
    kiss_decoder_reset(&d);
    std::vector<std::string> out;
    for (uint8_t b : stream) {
        switch (kiss_decode_byte(&d, b)) {
        case KISS_FRAME: {
            char head[8];
            std::snprintf(head, sizeof head, "F%02X:", d.command);
            std::string t = head;
            // The data is turned into text at the KISS_FRAME event itself, because the same
            // decoder takes the next byte of the stream right after.
            for (uint16_t i = 0; i < d.n; ++i) {
                char h[3];
                std::snprintf(h, sizeof h, "%02X", d.data[i]);
                t += h;
            }
            out.push_back(t);
            break;
        }
        case KISS_TOO_LONG: out.push_back("LONG"); break;
        case KISS_BAD_ESCAPE: out.push_back("ESC"); break;
        case KISS_NOTHING: break;
        }
    }
    return out;
}

bytes cat(std::initializer_list<bytes> parts)
{
    bytes out;
    for (const bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

} // namespace

TEST(Kiss, EncodingEscapesFendAndFesc)
{
    // Five data bytes become ten on the line: two FENDs, the command, three plain bytes, and two
    // escaped bytes of two each.
    EXPECT_EQ(encode(0x00, {0x01, 0xC0, 0x02, 0xDB, 0x03}),
              (bytes{0xC0, 0x00, 0x01, 0xDB, 0xDC, 0x02, 0xDB, 0xDD, 0x03, 0xC0}));
    // The port goes in the high four bits and the command in the low four: port 15 with command 1
    // gives F1h.
    EXPECT_EQ(encode(kiss_command_byte(15, KISS_TXDELAY), {30}), (bytes{0xC0, 0xF1, 30, 0xC0}));
    EXPECT_EQ(encode(0xC0, {}), (bytes{0xC0, 0xDB, 0xDC, 0xC0})) << "the command byte is escaped too";
}

TEST(Kiss, StreamsDecodeToTheseFrames)
{
    const bytes long_data(KISS_MAX_DATA + 1, 0x55);
    // 66h prints as "66", so the expected text for this frame is simply twice KISS_MAX_DATA sixes.
    const bytes max_data(KISS_MAX_DATA, 0x66);
    struct row {
        const char *name;
        bytes stream;
        std::vector<std::string> frames;
    } rows[] = {
        {"escapes in data", {0xC0, 0x00, 0xDB, 0xDC, 0xDB, 0xDD, 0x41, 0xC0}, {"F00:C0DB41"}},
        {"back-to-back FENDs end nothing", {0xC0, 0xC0, 0xC0, 0x00, 0x41, 0xC0, 0xC0}, {"F00:41"}},
        {"shared FEND between frames", {0xC0, 0x00, 0x41, 0xC0, 0x10, 0x42, 0xC0}, {"F00:41", "F10:42"}},
        {"garbage before the first FEND", {0x41, 0x42, 0xDB, 0x00, 0xC0, 0x00, 0x43, 0xC0}, {"F00:43"}},
        {"bad escape drops that frame only", {0xC0, 0x00, 0xDB, 0x41, 0x42, 0xC0, 0x00, 0x44, 0xC0}, {"ESC", "F00:44"}},
        {"FESC right before FEND", {0xC0, 0x00, 0x41, 0xDB, 0xC0, 0x00, 0x45, 0xC0}, {"ESC", "F00:45"}},
        {"a frame at the limit", cat({{0xC0, 0x00}, max_data, {0xC0}}), {"F00:" + std::string(2 * KISS_MAX_DATA, '6')}},
        {"a frame over the limit", cat({{0xC0, 0x00}, long_data, {0xC0, 0x00, 0x46, 0xC0}}), {"LONG", "F00:46"}},
        {"a frame with no end yet", {0xC0, 0x00, 0x41, 0x42}, {}},
        {"other commands and ports are frames too", {0xC0, 0x21, 0x05, 0xC0, 0xC0, 0xFF, 0xC0}, {"F21:05", "FFF:"}},
    };
    for (const row &r : rows)
        EXPECT_EQ(decode(r.stream), r.frames) << r.name;
}

TEST(Kiss, AFrameSplitAtEveryPositionDecodesTheSame)
{
    // Both special values occur, and one is last, so some cuts fall between FESC and its second
    // byte. The stream is 20 bytes: 16 for this frame with three escapes, 4 for the second.
    bytes data = {0x96, 0x70, 0x9A, 0xC0, 0xDB, 0x03, 0xF0, 'h', 'i', 0xC0};
    bytes stream = cat({encode(0x00, data), encode(0x00, {0x41})});
    // Cuts at 0 and at the full size are included; they leave one of the two reads empty.
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        // Two reads, each taken frame by frame; the decoder carries its
        // state from the first to the second.
        kiss_decoder d;
        kiss_decoder_reset(&d);
        std::vector<bytes> frames;
        for (auto [from, to] : {std::pair{size_t(0), cut}, std::pair{cut, stream.size()}}) {
            while (from < to) {
                kiss_event e;
                // kiss_decode returns how many bytes it took and may stop early at an event, so
                // the rest of the read is offered again until nothing is left.
                from += kiss_decode(&d, stream.data() + from, to - from, &e);
                if (e == KISS_FRAME)
                    frames.push_back(bytes(d.data, d.data + d.n));
            }
        }
        EXPECT_EQ(frames, (std::vector<bytes>{data, {0x41}})) << "cut at " << cut;
    }
}

TEST(Kiss, RandomFramesRoundTripAndRandomBytesNeverOverrun)
{
    std::mt19937 rng(fuzz_seed(20261224));
    std::uniform_int_distribution<int> byte(0, 255), length(0, KISS_MAX_DATA);
    kiss_decoder d;
    kiss_decoder_reset(&d);
    for (int i = 0; i < 2000; ++i) {
        bytes data(size_t(length(rng)));
        // In every third round the data is made of FEND and FESC alone, so each byte is escaped
        // and the encoded frame has its greatest length.
        for (uint8_t &b : data)
            b = uint8_t(i % 3 == 0 ? (byte(rng) % 2 ? 0xC0 : 0xDB) : byte(rng));
        uint8_t command = uint8_t(byte(rng));
        bytes stream = encode(command, data);
        int frames = 0;
        // The decoder is not reset between rounds, so this also checks that the opening FEND,
        // coming after the FEND of the previous round, does not count as an empty frame.
        for (uint8_t b : stream)
            if (kiss_decode_byte(&d, b) == KISS_FRAME) {
                ++frames;
                ASSERT_EQ(d.command, command);
                ASSERT_EQ(bytes(d.data, d.data + d.n), data);
            }
        ASSERT_EQ(frames, 1) << i;
        // Noise between frames: whatever it ends, the decoder stays in bounds.
        for (int k = byte(rng); k > 0; --k) {
            kiss_event e = kiss_decode_byte(&d, uint8_t(byte(rng)));
            ASSERT_LE(d.n, KISS_MAX_DATA);
            (void)e;
        }
        // Closes whatever the noise left open. Without it the opening FEND of the next round could
        // end a noise frame and make that round count two. The result is ignored, since noise may
        // well form a frame.
        kiss_decode_byte(&d, KISS_FEND);
    }
}
