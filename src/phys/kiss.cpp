// KISS framing: the encoder and the byte-at-a-time decoder.
#include "phys/kiss.h"

namespace {

// Appends one byte, escaped where KISS needs it.
size_t put_escaped(uint8_t b, uint8_t *out)
{
    if (b == KISS_FEND) {
        out[0] = KISS_FESC;
        out[1] = KISS_TFEND;
        return 2;
    }
    if (b == KISS_FESC) {
        out[0] = KISS_FESC;
        out[1] = KISS_TFESC;
        return 2;
    }
    out[0] = b;
    return 1;
}

// The decoder waits for the next frame's first byte. The frame that just
// ended stays readable until that byte arrives.
void start_frame(kiss_decoder *d)
{
    d->in_frame = 1;
    d->escaped = 0;
    d->have_command = 0;
    d->fault = KISS_NOTHING;
}

// One data byte (after unescaping) of the frame being read.
void take_byte(kiss_decoder *d, uint8_t b)
{
    if (d->fault != KISS_NOTHING)
        return;
    if (!d->have_command) {
        d->command = b;
        d->n = 0;
        d->have_command = 1;
        return;
    }
    if (d->n == KISS_MAX_DATA) {
        d->fault = KISS_TOO_LONG;
        return;
    }
    d->data[d->n++] = b;
}

} // namespace

size_t kiss_encode(uint8_t command_byte, const uint8_t *data, size_t n, uint8_t *out)
{
    size_t k = 0;
    out[k++] = KISS_FEND;
    k += put_escaped(command_byte, out + k);
    for (size_t i = 0; i < n; ++i)
        k += put_escaped(data[i], out + k);
    out[k++] = KISS_FEND;
    return k;
}

void kiss_decoder_reset(kiss_decoder *d)
{
    *d = kiss_decoder{};
}

kiss_event kiss_decode_byte(kiss_decoder *d, uint8_t byte)
{
    if (byte == KISS_FEND) {
        kiss_event ended = KISS_NOTHING;
        if (d->in_frame && d->have_command)
            ended = d->fault != KISS_NOTHING ? kiss_event(d->fault) : d->escaped ? KISS_BAD_ESCAPE : KISS_FRAME;
        start_frame(d);
        return ended;
    }
    if (!d->in_frame)
        return KISS_NOTHING;
    if (d->escaped) {
        d->escaped = 0;
        if (byte == KISS_TFEND)
            take_byte(d, KISS_FEND);
        else if (byte == KISS_TFESC)
            take_byte(d, KISS_FESC);
        else if (d->fault == KISS_NOTHING)
            d->fault = KISS_BAD_ESCAPE;
        return KISS_NOTHING;
    }
    if (byte == KISS_FESC) {
        d->escaped = 1;
        return KISS_NOTHING;
    }
    take_byte(d, byte);
    return KISS_NOTHING;
}

size_t kiss_decode(kiss_decoder *d, const uint8_t *bytes, size_t n, kiss_event *event)
{
    *event = KISS_NOTHING;
    size_t i = 0;
    while (i < n && *event == KISS_NOTHING)
        *event = kiss_decode_byte(d, bytes[i++]);
    return i;
}
