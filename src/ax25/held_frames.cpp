// The store of I frames received ahead of V(R), per link.
//
// Departure (ax25lapb.h): an I frame that arrives after a lost one is kept
// until the frames before it come, instead of being thrown away: the peer,
// as go-back-N has it, sends everything from the lost frame on again, and
// any of those that is lost once more no longer costs the whole rest of the
// window. Each N(R) this end sends still names the first frame it lacks, so
// the peer sees an ordinary AX.25 receiver that merely acknowledges further
// at times.
//
// Modulo 8 with a window of up to seven, a number ahead of V(R) may also be
// that of a frame already taken and now sent again (the peer missed the
// acknowledgement). The two are told apart by content: a frame sent again
// is the frame first sent under that number, and a digest of every frame
// taken is kept by number. A frame equal to the last one taken under its
// number is not kept (a new frame that happens to be equal merely waits for
// the peer to send it again), so an old frame is never taken for a new one.
#include <cstring>

#include "ax25/link_internal.h"

namespace {

held_frame held_frames[N_LINKS][N_FRAME_SLOTS];
// Digest of the last frame taken under each N(S); 0 = none taken.
uint64_t taken_digest[N_LINKS][N_FRAME_SLOTS];

// FNV-1a over the PID and the information, never 0.
uint64_t frame_digest(uint8_t pid, const uint8_t *info, uint16_t len)
{
    uint64_t h = 14695981039346656037ull;
    auto mix = [&h](uint8_t b) { h = (h ^ b) * 1099511628211ull; };
    mix(pid);
    mix(uint8_t(len));
    mix(uint8_t(len >> 8));
    for (uint16_t i = 0; i < len; ++i)
        mix(info[i]);
    return h ? h : 1;
}

// A kept frame holds the same information as a received one.
bool held_equal(const held_frame &h, const ax25_frame *frame)
{
    return h.pid == frame->pid && h.info_len == frame->info_len &&
           std::memcmp(h.info, frame->info, frame->info_len) == 0;
}

} // namespace

bool already_taken(int s, const ax25_frame *frame, uint16_t ns)
{
    return taken_digest[s][ns] == frame_digest(frame->pid, frame->info, frame->info_len);
}

void clear_held_frames(int s)
{
    for (int k = 0; k < N_FRAME_SLOTS; ++k) {
        held_frames[s][k].present = held_frames[s][k].asked = false;
        taken_digest[s][k] = 0;
    }
}

bool frame_held(int s, uint16_t ns) { return held_frames[s][ns].present; }

// Looked for as far past V(R) as a frame is kept.
uint16_t past_held(int s)
{
    const link_control &l = AX25_control[s];
    uint16_t past = l.vr;
    for (uint16_t ahead = 1; ahead < max_window(l); ++ahead) {
        uint16_t k = seq_add(l, l.vr, ahead);
        if (held_frames[s][k].present)
            past = seq_add(l, k, 1);
    }
    return past;
}

bool selective_reject_sent(int s, uint16_t ns) { return held_frames[s][ns].asked; }

void note_selective_reject(int s, uint16_t ns) { held_frames[s][ns].asked = true; }

bool frames_held(int s)
{
    for (const held_frame &h : held_frames[s])
        if (h.present)
            return true;
    return false;
}

void note_taken(int s, uint16_t ns, uint8_t pid, const uint8_t *info, uint16_t len)
{
    taken_digest[s][ns] = frame_digest(pid, info, len);
    held_frames[s][ns].asked = false;
}

// Kept within the numbers a window can reach past V(R) (six modulo 8, 31
// modulo 128), and unless it is one already taken. A number kept twice with
// different information is dropped (it cannot be told which is right; the
// peer sends it again).
void hold_if_ahead(int s, const ax25_frame *frame, uint16_t ns)
{
    const link_control &l = AX25_control[s];
    uint16_t ahead = seq_add(l, ns, -int(l.vr));
    if (ahead < 1 || ahead > max_window(l) - 1 || already_taken(s, frame, ns))
        return;
    held_frame &h = held_frames[s][ns];
    if (h.present) {
        if (!held_equal(h, frame))
            h.present = false;
        return;
    }
    h.present = true;
    h.asked = false;
    h.pid = frame->pid;
    h.info_len = frame->info_len;
    std::memcpy(h.info, frame->info, frame->info_len);
}

const held_frame *take_held(int s, uint16_t ns)
{
    held_frame &h = held_frames[s][ns];
    if (!h.present)
        return nullptr;
    h.present = false;
    return &h;
}
