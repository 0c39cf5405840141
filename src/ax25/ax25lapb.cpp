// The connected-mode link: connection management, information transfer and
// the link timers.
//
// Three rules keep it manageable: every state change goes through
// set_link_state; the timer fields are written only by the helpers under
// "Timer mechanics" (what an expiry means is link_timer_expired, apart from
// them); and each received frame is decoded once and then handled by the one
// function of the link's state, a switch on the frame type.
#include "ax25/ax25lapb.h"

#include <cstring>
#include <new>

#include "ax25/ax25util.h"
#include "ax25/dlink_tx.h"
#include "config/cfg_file.h"
#include "core/sound.h"
#include "core/velmorix.h"
#include "phys/phys_rx.h"
#include "phys/tx_queue.h"
#include "platform/clock.h"
#include "remote/remote.h"
#include "textlib/scrinit.h"
#include "ui/user_int.h"
#include "util/crlf.h"
#include "util/vm_assert.h"
#include "windows/dos_wind.h"

link_control AX25_control[N_LINKS];
ax25_frame *frame_slots[N_LINKS][N_FRAME_SLOTS];
uint32_t n_rx_rejects = 0;
uint32_t n_rx_frmr = 0;

namespace {

// Largest window: seven frames, so one slot of eight is always empty.
constexpr uint16_t MAX_WINDOW = 7;
// REJs for one missed frame: one when it is first missed, one for each
// pass of the peer that lacks it again, up to this many in all. Past that
// (a frame that never gets through), the peer's T1 and its retry count
// decide.
constexpr uint8_t MAX_REJECTS_PER_FRAME = 5;
// The indicator starts this many columns left of the page's right edge.
constexpr uint16_t WINDOW_INDICATOR_OFFSET = 15;
// Tones of a connection attempt on a busy session and of a datagram.
constexpr uint32_t CONNECT_ATTEMPT_HZ = 3000, CONNECT_ATTEMPT_TICKS = 6;
constexpr uint32_t DATAGRAM_HZ = 4500, DATAGRAM_TICKS = 3;

// A received frame's control byte, decoded once.
struct frame_fields {
    uint8_t type;   // frame_type code
    uint16_t nr;    // N(R), bits 7-5
    uint16_t ns;    // N(S), bits 3-1
    bool pf;        // the P/F bit, whatever the C bits say
    bool poll;      // P set in a command
    bool final;     // F set in a response (or a frame with equal C bits)
};

// Type, sequence numbers and poll/final of a received frame.
frame_fields decode_control(const ax25_frame *frame)
{
    frame_fields d;
    d.type = frame_type(frame->control);
    d.nr = uint16_t((frame->control >> 5) & 7);
    d.ns = uint16_t((frame->control >> 1) & 7);
    d.pf = frame->control & CONTROL_PF;
    d.poll = d.pf && frame->cmd_resp == CMD_RESP_COMMAND;
    d.final = d.pf && frame->cmd_resp != CMD_RESP_COMMAND;
    return d;
}

// Sequence arithmetic modulo 8.
uint16_t seq_add(uint16_t a, int b) { return uint16_t((a + b) & 7); }

// The window as configured, kept within 1 to 7 frames.
uint16_t window_size()
{
    uint16_t w = cfg.max_outstanding;
    return w < 1 ? 1 : w > MAX_WINDOW ? MAX_WINDOW : w;
}

// Information bytes per I frame as configured, kept within 1 to 256.
uint16_t packet_length()
{
    uint16_t n = cfg.max_packet_len;
    return n < 1 ? 1 : n > AX25_MAX_INFO ? AX25_MAX_INFO : n;
}

// The sequence number of the oldest unacknowledged frame.
uint16_t oldest_outstanding(const link_control &l) { return seq_add(l.vs, -int(l.n_outstanding)); }

// N(R) acknowledges only frames sent: V(A) ... V(A) + the frames sent at
// least once. After a rewind V(S) stands below frames already sent once,
// and a late acknowledgement of those is as good as any.
bool nr_in_window(const link_control &l, uint16_t nr)
{
    return seq_add(nr, -int(oldest_outstanding(l))) <= l.n_sent_once;
}

// N(R) lies within V(A) ... V(A) + the frames built and not acknowledged.
bool nr_of_built_frame(const link_control &l, uint16_t nr)
{
    return seq_add(nr, -int(oldest_outstanding(l))) <= l.n_slots_used;
}

// Frames that carry an N(R).
bool carries_nr(uint8_t type)
{
    return type == FRAME_I || type == FRAME_RR || type == FRAME_RNR || type == FRAME_REJ;
}

// ---- Timer mechanics

// A deadline for a duration from now; 0 is kept for "stopped".
uint32_t deadline_after(uint32_t ticks)
{
    uint32_t t = host_tick_count() + ticks;
    return t ? t : 1;
}

// A running deadline has passed (compared as a signed difference, so that a
// count that wraps still expires on time).
bool deadline_passed(uint32_t deadline)
{
    return deadline && int32_t(host_tick_count() - deadline) >= 0;
}

// T1 is running (T1 and T3 are stopped at 0).
bool t1_running(int s) { return AX25_control[s].t1_expiry != 0; }

// The part of T1 that waits for the answer: ack_timeout for every hop
// there and back.
uint32_t answer_ticks(int s)
{
    uint32_t hops = 2u * AX25_control[s].frame.n_digis + 1u;
    return hops * cfg.ack_timeout * TICKS_PER_SECOND;
}

// T1: the time the queued bytes take at 1200 bit/s, whole seconds, plus the
// answer time.
void start_ack_timer(int s)
{
    uint32_t queued = bytes_in_tx_queue(s);
    uint32_t send_seconds = queued * 8 / CHANNEL_BITS_PER_SECOND;
    AX25_control[s].t1_expiry = deadline_after(send_seconds * TICKS_PER_SECOND + answer_ticks(s));
}

// Stops T1.
void stop_t1(int s) { AX25_control[s].t1_expiry = 0; }

// Erratum: frames queued behind a running T1 (the upload feeds one frame per
// pass, so a window is queued over several passes) push its expiry out to
// what a T1 started now would allow, never in. T1 then does not run out while
// the frames it waits for are still queued or on the air: started for the
// first frame alone it expired during every full window, and the poll that
// followed had the window sent again.
void allow_for_queued_frames(int s)
{
    link_control &l = AX25_control[s];
    uint32_t running = l.t1_expiry;
    start_ack_timer(s);
    if (int32_t(l.t1_expiry - running) < 0)
        l.t1_expiry = running;
}

// T1 stands still while nothing can answer yet. While the session's own
// frames still wait in the transmit queue, the frame T1 waits on is not on
// the air: the whole wait is held. While the channel is busy with other
// traffic the peer cannot answer either: that time is held too, up to one
// answer time per T1 run, so that a crowded channel at most doubles the
// wait and a frame lost on it is still sent again in reasonable time.
// Without the hold T1 ran out while our poll still waited behind other
// stations' frames, and every poll that followed went the same way until
// the link gave up.
void hold_t1_while_waiting()
{
    uint32_t now = host_tick_count();
    int n = cfg_n_sessions();
    for (int s = 0; s < n; ++s) {
        link_control &l = AX25_control[s];
        uint32_t held = l.t1_checked_tick ? now - l.t1_checked_tick : 0;
        bool channel_was_busy =
            rx_busy_tick != 0 && l.t1_checked_tick != 0 && int32_t(rx_busy_tick - l.t1_checked_tick) > 0;
        l.t1_checked_tick = now ? now : 1;
        if (!t1_running(s))
            continue;
        if (l.t1_expiry != l.t1_seen_expiry)
            l.t1_busy_held = 0;
        uint32_t add = 0;
        if (bytes_in_tx_queue(s) > 0) {
            add = held;
        } else if (channel_was_busy) {
            uint32_t cap = answer_ticks(s);
            uint32_t room = l.t1_busy_held < cap ? cap - l.t1_busy_held : 0;
            add = held < room ? held : room;
            l.t1_busy_held += add;
        }
        l.t1_expiry += add;
        if (l.t1_expiry == 0)
            l.t1_expiry = 1;
        l.t1_seen_expiry = l.t1_expiry;
    }
}

// T3: check_interval seconds, restarted when already running.
void start_t3(int s)
{
    uint32_t interval = cfg.check_interval;
    AX25_control[s].t3_expiry = deadline_after(interval * TICKS_PER_SECOND);
}

// Stops T3.
void stop_t3(int s) { AX25_control[s].t3_expiry = 0; }

// ---- Frames received ahead of V(R)
//
// An I frame that arrives after a lost one is kept until the frames before
// it come, instead of being thrown away: the peer, as go-back-N has it,
// sends everything from the lost frame on again, and any of those that is
// lost once more no longer costs the whole rest of the window. Each N(R)
// this end sends still names the first frame it lacks, so the peer sees an
// ordinary AX.25 receiver that merely acknowledges further at times.
//
// Modulo 8 with a window of up to seven, a number ahead of V(R) may also be
// that of a frame already taken and now sent again (the peer missed the
// acknowledgement). The two are told apart by content: a frame sent again
// is the frame first sent under that number, and a digest of every frame
// taken is kept by number. A frame equal to the last one taken under its
// number is not kept (a new frame that happens to be equal merely waits for
// the peer to send it again), so an old frame is never taken for a new one.

// Information of a frame kept ahead of V(R).
struct held_frame {
    bool present;
    uint8_t pid;
    uint16_t info_len;
    uint8_t info[AX25_MAX_INFO];
};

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

// Forgets every kept frame and digest: a numbering that starts again.
void clear_held_frames(int s)
{
    for (int k = 0; k < N_FRAME_SLOTS; ++k) {
        held_frames[s][k].present = false;
        taken_digest[s][k] = 0;
    }
}

// Any frame kept ahead of V(R): the one at V(R) is missing.
bool frames_held(int s)
{
    for (const held_frame &h : held_frames[s])
        if (h.present)
            return true;
    return false;
}

// A kept frame holds the same information as a received one.
bool held_equal(const held_frame &h, const ax25_frame *frame)
{
    return h.pid == frame->pid && h.info_len == frame->info_len &&
           std::memcmp(h.info, frame->info, frame->info_len) == 0;
}

// The frame is the one last taken under its number, sent again.
bool already_taken(int s, const ax25_frame *frame, uint16_t ns)
{
    return taken_digest[s][ns] == frame_digest(frame->pid, frame->info, frame->info_len);
}

// Keeps a frame that arrived ahead of V(R), within the six numbers a
// window can reach past it and unless it is one already taken. A number
// kept twice with different information is dropped (it cannot be told
// which is right; the peer sends it again).
void hold_if_ahead(int s, const ax25_frame *frame, uint16_t ns)
{
    uint16_t ahead = seq_add(ns, -int(AX25_control[s].vr));
    if (ahead < 1 || ahead > MAX_WINDOW - 1 || already_taken(s, frame, ns))
        return;
    held_frame &h = held_frames[s][ns];
    if (h.present) {
        if (!held_equal(h, frame))
            h.present = false;
        return;
    }
    h.present = true;
    h.pid = frame->pid;
    h.info_len = frame->info_len;
    std::memcpy(h.info, frame->info, frame->info_len);
}

// ---- Link reset

// Releases every built frame of the link.
void release_frame_slots(int s)
{
    for (ax25_frame *&f : frame_slots[s]) {
        delete f;
        f = nullptr;
    }
}

// No timers, sequence numbers 0, no frames built: the numbering of a link
// that starts from nothing.
void clear_sequence_state(int s)
{
    link_control &l = AX25_control[s];
    stop_t1(s);
    stop_t3(s);
    l.next_slot = l.vr = l.vs = 0;
    l.ack_pending = 0;
    l.reject_sent = l.last_ahead = 0;
    l.retries = 0;
    l.remote_busy = 0;
    release_frame_slots(s);
    clear_held_frames(s);
    l.n_outstanding = l.n_slots_used = l.n_sent_once = 0;
}

// A link that ends keeps nothing: its numbering and its data go.
void reset_link(int s)
{
    clear_sequence_state(s);
    initialize_data_queue(&AX25_control[s].data_q);
}

// The bytes of every built frame that the peer has not acknowledged, sent
// or not, go back to the front of the data queue, oldest first, each frame's
// bytes a block of their own, so that they are cut into the same frames
// again under a new numbering (a remote command line keeps a frame to
// itself).
void requeue_unacknowledged_data(int s)
{
    link_control &l = AX25_control[s];
    uint16_t newest = seq_add(oldest_outstanding(l), int(l.n_slots_used) - 1);
    for (uint16_t i = 0; i < l.n_slots_used; ++i) {
        const ax25_frame *f = frame_slots[s][seq_add(newest, -int(i))];
        VM_ASSERT(f != nullptr);
        requeue_data_front(&l.data_q, f->info, f->info_len, true);
    }
}

// The link starts again from sequence 0 with the same peer: what the peer
// has not acknowledged goes again, the numbering starts from nothing.
void restart_link(int s)
{
    requeue_unacknowledged_data(s);
    clear_sequence_state(s);
}

// What withdraw_queued_frames looks for in the transmit queue.
struct queued_frame_match {
    const link_control *link;
    bool i_frames_only;
    uint16_t ns_from = 0;               // I frames only: N(S) from this one on,
    uint16_t ns_count = N_FRAME_SLOTS;  // this many
    bool keep_polls = false;            // I frames with P stay (a poll waits for its answer)
};

// A queued wire frame is the link's own: from the session's address to the
// peer, and an I frame when only those are asked for.
bool is_queued_link_frame(const rx_frame *raw, const void *context)
{
    const auto *m = static_cast<const queued_frame_match *>(context);
    if (raw->n < 2 * AX25_ADDR_LEN + 3)
        return false;  // shorter than any frame this link builds
    uint16_t end = uint16_t(raw->n - 2);  // the FCS follows
    uint16_t p = 0;
    bool last = false;
    while (!last && p + AX25_ADDR_LEN <= end) {
        last = raw->bytes[p + AX25_ADDR_LEN - 1] & AX25_EXTENSION_BIT;
        p = uint16_t(p + AX25_ADDR_LEN);
    }
    if (!last || p < 2 * AX25_ADDR_LEN || p >= end)
        return false;
    ax25_addr dest, src;
    std::memcpy(&dest, raw->bytes, AX25_ADDR_LEN);
    std::memcpy(&src, raw->bytes + AX25_ADDR_LEN, AX25_ADDR_LEN);
    if (!equal_AX25_addrs(&dest, &m->link->frame.dest) || !equal_AX25_addrs(&src, &m->link->frame.src))
        return false;
    if (!m->i_frames_only)
        return true;
    uint8_t control = raw->bytes[p];
    if (m->keep_polls && (control & CONTROL_PF))
        return false;
    return frame_type(control) == FRAME_I && seq_add((control >> 1) & 7, -int(m->ns_from)) < m->ns_count;
}

// Takes the link's frames that still wait in the transmit queue out of it
// (its I frames only, or all of them): they were built under a numbering
// that no longer holds, and go again, if at all, under the current one.
void withdraw_queued_frames(int s, bool i_frames_only)
{
    queued_frame_match m{&AX25_control[s], i_frames_only};
    withdraw_from_tx_queue(s, is_queued_link_frame, &m);
}

// Rewind: the unacknowledged frames go out again from the oldest on. Those
// of them still waiting in the transmit queue from an earlier pass are
// taken out first, so that one key-up never carries an N(S) twice.
void rewind_vs(int s)
{
    link_control &l = AX25_control[s];
    withdraw_queued_frames(s, true);
    l.vs = oldest_outstanding(l);
    l.n_outstanding = 0;
}

// ---- Timer expiry

// Polls the peer: the oldest unacknowledged frame again when it is short,
// else RR with P.
void send_poll(int s)
{
    link_control &l = AX25_control[s];
    uint16_t threshold = cfg.poll_data_threshold;
    if (l.n_outstanding > 0) {
        uint16_t k = oldest_outstanding(l);
        ax25_frame *f = frame_slots[s][k];
        VM_ASSERT(f != nullptr);
        if (f->info_len < threshold) {
            f->control = uint8_t((l.vr << 5) | CONTROL_PF | (k << 1));
            f->cmd_resp = CMD_RESP_COMMAND;
            send_AX25(s, f);
            start_ack_timer(s);
            return;
        }
    }
    send_control(s, CONTROL_RR_PF, CMD_RESP_COMMAND);
    start_ack_timer(s);
}

// Retries used up (0 means no limit).
bool retries_exhausted(const link_control &l)
{
    uint16_t max_retries = cfg.max_retries;
    return max_retries != 0 && l.retries >= max_retries;
}

// What an expired T1 or T3 means, by link state.
void link_timer_expired(int s)
{
    link_control &l = AX25_control[s];
    switch (l.state) {
    case LINK_CONNECTING:
    case LINK_DISCONNECTING:
        if (retries_exhausted(l)) {
            link_down(s, REASON_TIMEOUT);
            break;
        }
        ++l.retries;
        send_control(s, l.state == LINK_CONNECTING ? CONTROL_SABM_P : CONTROL_DISC_P, CMD_RESP_COMMAND);
        start_ack_timer(s);
        break;
    case LINK_CONNECTED:
    case LINK_POLLING:
        if (l.state == LINK_CONNECTED)
            l.retries = 0;
        if (retries_exhausted(l)) {
            send_control(s, CONTROL_DM_F, CMD_RESP_RESPONSE);
            link_down(s, REASON_TIMEOUT);
            break;
        }
        ++l.retries;
        send_poll(s);
        set_link_state(s, LINK_POLLING);
        break;
    default:
        // A disconnected link has no timer to answer.
        break;
    }
}

// ---- Acknowledgement and received I and S frames

// Releases the frames that N(R) acknowledges ("V(A) <- N(R)"); returns how
// many. Copies of them still waiting in the transmit queue (a pass that
// sends them again, the channel busy) are taken back: the peer has them.
// A late acknowledgement after a rewind also moves V(S) up to N(R), so
// that what the peer has does not go again.
uint16_t frames_acked(int s, uint16_t nr)
{
    link_control &l = AX25_control[s];
    if (!nr_in_window(l, nr))
        return 0;
    uint16_t oldest = oldest_outstanding(l);
    uint16_t n = seq_add(nr, -int(oldest));
    if (n == 0)
        return 0;
    for (uint16_t i = 0; i < n; ++i) {
        ax25_frame *&f = frame_slots[s][seq_add(oldest, i)];
        VM_ASSERT(f != nullptr);
        delete f;
        f = nullptr;
    }
    queued_frame_match m{&l, true, oldest, n, true};
    withdraw_from_tx_queue(s, is_queued_link_frame, &m);
    if (n > l.n_outstanding) {
        l.vs = nr;
        l.n_outstanding = 0;
    } else {
        l.n_outstanding = uint16_t(l.n_outstanding - n);
    }
    l.n_slots_used = uint16_t(l.n_slots_used - n);
    l.n_sent_once = uint16_t(l.n_sent_once - n);
    return n;
}

// Takes information in sequence: its digest is kept under V(R), V(R) moves
// on and the information is delivered. False when the link ended on it.
bool take_in_sequence(int s, uint8_t pid, uint8_t *info, uint16_t len)
{
    link_control &l = AX25_control[s];
    taken_digest[s][l.vr] = frame_digest(pid, info, len);
    l.vr = seq_add(l.vr, 1);
    deliver_info(s, info, len);
    return connected(s);
}

// A received I frame (connected or polling).
void i_frame_received(int s, ax25_frame *frame, const frame_fields &d)
{
    link_control &l = AX25_control[s];
    process_ack(s, d.nr);
    if (l.state == LINK_POLLING && !t1_running(s))
        start_ack_timer(s);
    if (d.ns != l.vr) {
        // A frame no further past V(R) than the one before it: the peer went
        // back (a REJ or its T1) and lost the frame at V(R) once more.
        uint16_t ahead = seq_add(d.ns, -int(l.vr));
        bool went_back = l.reject_sent && ahead <= l.last_ahead;
        l.last_ahead = uint8_t(ahead);
        hold_if_ahead(s, frame, d.ns);
        // One REJ when a frame is first missed, and one for each pass of the
        // peer that lacks it again, on the first frame of the pass: the
        // frames after it in the same pass would each ask again, and every
        // REJ makes the peer send the whole rest of its window once more.
        // A pass is told by its numbers, not by time, so that frames handed
        // over one by one (a KISS modem) ask no more often. If the REJ is
        // lost, or the frame never gets through, the peer's T1 recovers.
        if (d.poll) {
            send_control(s, CONTROL_REJ_F, CMD_RESP_RESPONSE);
            if (!l.reject_sent)
                l.reject_sent = 1;
        } else if (!l.reject_sent || (went_back && l.reject_sent < MAX_REJECTS_PER_FRAME)) {
            l.ack_pending = CONTROL_REJ;
            l.reject_sent = uint8_t(l.reject_sent + 1);
        }
        return;
    }
    l.reject_sent = l.last_ahead = 0;
    if (!take_in_sequence(s, frame->pid, frame->info, frame->info_len))
        return;  // the information asked for a disconnect: nothing left to acknowledge
    while (held_frames[s][l.vr].present) {
        held_frame &h = held_frames[s][l.vr];
        h.present = false;
        if (!take_in_sequence(s, h.pid, h.info, h.info_len))
            return;
    }
    // Frames still kept past a new gap: the one at V(R) is asked for at
    // once, as a frame missed.
    bool gap = frames_held(s);
    if (gap)
        l.reject_sent = 1;  // the frames of this pass still to come ask no more
    if (d.poll)
        send_control(s, gap ? CONTROL_REJ_F : CONTROL_RR_PF, CMD_RESP_RESPONSE);
    else
        l.ack_pending = gap ? CONTROL_REJ : CONTROL_RR;
}

// RR or RNR while connected.
void rr_rnr_connected(int s, const frame_fields &d)
{
    AX25_control[s].remote_busy = d.type == FRAME_RNR;
    process_ack(s, d.nr);
    if (d.poll)
        send_control(s, CONTROL_RR_PF, CMD_RESP_RESPONSE);
}

// REJ while connected: the frames from N(R) on go out again.
void rej_connected(int s, const frame_fields &d)
{
    process_ack(s, d.nr);
    if (d.poll)
        send_control(s, CONTROL_RR_PF, CMD_RESP_RESPONSE);
    stop_t1(s);
    rewind_vs(s);
    AX25_control[s].remote_busy = 0;
    start_t3(s);
}

// A final response ends the poll: back to connected when nothing is
// outstanding, else the frames go out again.
void poll_answered(int s)
{
    link_control &l = AX25_control[s];
    stop_t1(s);
    if (l.n_outstanding == 0) {
        set_link_state(s, LINK_CONNECTED);
        start_t3(s);
        return;
    }
    rewind_vs(s);
    if (l.remote_busy)
        start_ack_timer(s);  // nothing will be sent: keep polling the busy peer
}

// RR or RNR while polling.
void rr_rnr_polling(int s, const frame_fields &d)
{
    AX25_control[s].remote_busy = d.type == FRAME_RNR;
    process_ack(s, d.nr);
    if (d.final) {
        poll_answered(s);
        return;
    }
    if (d.poll)
        send_control(s, CONTROL_RR_PF, CMD_RESP_RESPONSE);
    if (!t1_running(s))
        start_ack_timer(s);
}

// REJ while polling.
void rej_polling(int s, const frame_fields &d)
{
    link_control &l = AX25_control[s];
    process_ack(s, d.nr);
    l.remote_busy = 0;
    if (d.final) {
        poll_answered(s);
        return;
    }
    if (d.poll)
        send_control(s, CONTROL_RR_PF, CMD_RESP_RESPONSE);
    if (l.n_outstanding != 0)
        rewind_vs(s);
    if (!t1_running(s))
        start_ack_timer(s);
}

// ---- Frames by state

// A UI frame addressed to the session: shown as a datagram.
void show_datagram(int s, ax25_frame *frame)
{
    start_tone(DATAGRAM_HZ, DATAGRAM_TICKS);
    insure_at_col1(s);
    wprintf(s, COLOR_HIGHLIGHT, "Datagram from %s", cvt_AX25_addr_to_str(&frame->src));
    uint16_t n = frame->n_digis > MAX_DIGIS ? MAX_DIGIS : frame->n_digis;
    if (n) {
        wprintf(s, COLOR_HIGHLIGHT, " [via");
        for (uint16_t i = 0; i < n; ++i)
            wprintf(s, COLOR_HIGHLIGHT, "%c%s", i ? ',' : ' ', cvt_AX25_addr_to_str(&frame->digis[i]));
        wprintf(s, COLOR_HIGHLIGHT, "]");
    }
    wprintf(s, COLOR_HIGHLIGHT, ":\n");
    char *text = reinterpret_cast<char *>(frame->info);
    change_CRs_to_LFs(text, frame->info_len);
    wputtext(s, COLOR_RX_INFO, text, frame->info_len);
    change_LFs_to_CRs(text, frame->info_len);
}

// Another station's frame on a busy session: refused.
void link_rx_foreign(int s, ax25_frame *frame, const frame_fields &d)
{
    switch (d.type) {
    case FRAME_UA:
    case FRAME_UI:
        break;  // nothing to refuse
    case FRAME_SABM:
        start_tone(CONNECT_ATTEMPT_HZ, CONNECT_ATTEMPT_TICKS);
        insure_at_col1(s);
        wprintf(s, COLOR_HIGHLIGHT, "(Connection attempt from %s)\n", cvt_AX25_addr_to_str(&frame->src));
        send_dm_reply(s, frame);
        break;
    default:
        send_dm_reply(s, frame);
        break;
    }
}

// The answer to a SABM or DISC: UA with F = P.
uint8_t ua_answer(const frame_fields &d) { return d.pf ? CONTROL_UA_F : CONTROL_UA; }

// State 0: no link.
void link_rx_disconnected(int s, ax25_frame *frame, const frame_fields &d)
{
    link_control &l = AX25_control[s];
    switch (d.type) {
    case FRAME_SABM:
        reverse_AX25_path(&l.frame, frame);
        l.frame.pid = PID_NO_LAYER3;
        accept_connection(s);
        break;
    case FRAME_DM:
        break;  // nothing to refuse
    default:
        if (d.poll)
            send_dm_reply(s, frame);
        break;
    }
}

// State 1: SABM sent, waiting for UA.
void link_rx_connecting(int s, const frame_fields &d)
{
    switch (d.type) {
    case FRAME_UA:
        set_link_state(s, LINK_CONNECTED);
        start_t3(s);
        break;
    case FRAME_SABM:
        accept_connection(s);  // both sides called at once
        break;
    case FRAME_DM:
        link_down(s, REASON_REMOTE_BUSY);
        break;
    case FRAME_DISC:
        send_control(s, CONTROL_DM_F, CMD_RESP_RESPONSE);
        link_down(s, REASON_REMOTE_BUSY);
        break;
    default:
        break;  // not expected while connecting
    }
}

// State 2: DISC sent, waiting for UA or DM.
void link_rx_disconnecting(int s, const frame_fields &d)
{
    switch (d.type) {
    case FRAME_UA:
    case FRAME_DM:
        link_down(s, REASON_LOCAL);
        break;
    case FRAME_SABM:
        send_control(s, CONTROL_DM_F, CMD_RESP_RESPONSE);
        break;
    case FRAME_DISC:
        send_control(s, ua_answer(d), CMD_RESP_RESPONSE);
        break;
    default:
        if (d.poll) {
            send_control(s, CONTROL_DM_F, CMD_RESP_RESPONSE);
            link_down(s, REASON_LOCAL);
        }
        break;
    }
}

// The two ends no longer agree on the numbering: connect again with SABM,
// keeping the sequence state until the peer's UA restarts it (the data the
// peer has not acknowledged then goes again). What was queued under the old
// numbering, the pending acknowledgement too, is not sent any more: it would
// reach the peer after our SABM and confuse its new link.
void reestablish_link(int s)
{
    withdraw_queued_frames(s, false);
    AX25_control[s].ack_pending = 0;
    set_link_state(s, LINK_CONNECTING);
    open_AX25_link(s);
}

// FRMR on an established link: the sequence state is lost, connect again.
void frame_reject_received(int s)
{
    wprintf(s, COLOR_HIGHLIGHT, "** Fatal -- Frame reject received.  Resetting link...\n");
    reestablish_link(s);
}

// FRMR for a frame of the peer's: its control byte, our V(S) and V(R) with
// whether it was a command or a response, and the reasons.
void send_frame_reject(int s, const ax25_frame *rejected, uint8_t reasons)
{
    link_control &l = AX25_control[s];
    ax25_frame reply = l.frame;
    reply.control = uint8_t(CONTROL_FRMR | (rejected->control & CONTROL_PF));
    reply.cmd_resp = CMD_RESP_RESPONSE;
    reply.info[0] = rejected->control;
    reply.info[1] = uint8_t(l.vr << 5 | (rejected->cmd_resp == CMD_RESP_RESPONSE ? 0x10 : 0) | l.vs << 1);
    reply.info[2] = reasons;
    reply.info_len = 3;
    send_AX25(s, &reply);
}

// An N(R) outside V(S) - n_outstanding ... V(S) acknowledges frames never
// sent: the numbering is lost as after a frame reject, and recovered the same
// way. The frame itself (its information, its poll) is not taken.
void nr_error_received(int s)
{
    insure_at_col1(s);
    wprintf(s, COLOR_HIGHLIGHT, "** Fatal -- Bad N(R) received.  Resetting link...\n");
    reestablish_link(s);
}

// SABM on an established link: the peer starts again from V(S) = V(R) = 0
// (its application connected again, or it saw a duplicate UA), and so does
// this end. Frames queued under the old numbering are withdrawn; the bytes
// the peer has not acknowledged go again under the new one.
void link_reset_by_peer(int s, const frame_fields &d)
{
    withdraw_queued_frames(s, false);
    restart_link(s);
    set_link_state(s, LINK_CONNECTED);  // from LINK_POLLING; restarted already
    send_control(s, ua_answer(d), CMD_RESP_RESPONSE);
    start_t3(s);
    show_window_slots(s);
    insure_at_col1(s);
    wprintf(s, COLOR_HIGHLIGHT, "** Link reset by the other station.\n");
}

// State 3: information transfer.
void link_rx_connected(int s, ax25_frame *frame, const frame_fields &d)
{
    switch (d.type) {
    case FRAME_I:
        i_frame_received(s, frame, d);
        break;
    case FRAME_RR:
    case FRAME_RNR:
        rr_rnr_connected(s, d);
        break;
    case FRAME_REJ:
        rej_connected(s, d);
        break;
    case FRAME_SABM:
        link_reset_by_peer(s, d);
        break;
    case FRAME_SABME:
        // A version 2.2 peer asks for modulo 128; DM makes it fall back to SABM.
        send_control(s, CONTROL_DM_F, CMD_RESP_RESPONSE);
        break;
    case FRAME_DISC:
        send_control(s, ua_answer(d), CMD_RESP_RESPONSE);
        link_down(s, REASON_REMOTE);
        break;
    case FRAME_DM:
        link_down(s, REASON_REMOTE);
        break;
    case FRAME_UA:
        AX25_control[s].remote_busy = 0;
        break;
    case FRAME_FRMR:
        frame_reject_received(s);
        break;
    default:
        break;  // UI was shown already; unknown frames are ignored
    }
}

// State 4: connected, a poll outstanding.
void link_rx_polling(int s, ax25_frame *frame, const frame_fields &d)
{
    switch (d.type) {
    case FRAME_I:
        i_frame_received(s, frame, d);
        break;
    case FRAME_RR:
    case FRAME_RNR:
        rr_rnr_polling(s, d);
        break;
    case FRAME_REJ:
        rej_polling(s, d);
        break;
    case FRAME_SABM:
        link_reset_by_peer(s, d);
        break;
    case FRAME_SABME:
        // As while connected: DM, and the peer falls back to SABM.
        send_control(s, CONTROL_DM_F, CMD_RESP_RESPONSE);
        break;
    case FRAME_DISC:
        send_control(s, ua_answer(d), CMD_RESP_RESPONSE);
        link_down(s, REASON_REMOTE);
        break;
    case FRAME_DM:
        link_down(s, REASON_REMOTE);
        break;
    case FRAME_UA:
        AX25_control[s].remote_busy = 0;
        break;
    case FRAME_FRMR:
        frame_reject_received(s);
        break;
    default:
        break;  // UI was shown already; unknown frames are ignored
    }
}

} // namespace

// ---- Connection management

void reset_links()
{
    for (int s = 0; s < N_LINKS; ++s) {
        reset_link(s);
        AX25_control[s] = link_control{};
    }
}

int connected(int session)
{
    uint16_t st = AX25_control[session].state;
    return st == LINK_CONNECTED || st == LINK_POLLING;
}

void set_link_state(int session, uint16_t new_state)
{
    link_control &l = AX25_control[session];
    uint16_t old_state = l.state;
    if (old_state == new_state)
        return;
    if (new_state == LINK_DISCONNECTED)
        reset_link(session);
    else if (new_state == LINK_CONNECTED && old_state != LINK_POLLING)
        restart_link(session);  // a new link holds no data; a re-established one keeps its own
    else if (new_state == LINK_CONNECTING || new_state == LINK_DISCONNECTING)
        stop_t3(session);
    notify_new_link_status(session, old_state, new_state);
    l.state = new_state;
    connect_state_changed = 1;
    show_window_slots(session);
}

void send_control(int session, uint8_t control, uint8_t cmd_resp)
{
    link_control &l = AX25_control[session];
    if ((control & 0x03) == 0x01) {
        l.ack_pending = 0;
        control = uint8_t((control & 0x1F) | (l.vr << 5));
    }
    l.frame.info_len = 0;
    l.frame.control = control;
    l.frame.cmd_resp = cmd_resp;
    send_AX25(session, &l.frame);
}

void send_dm_reply(int session, const ax25_frame *frame)
{
    ax25_frame reply{};
    reverse_AX25_path(&reply, frame);
    reply.control = CONTROL_DM_F;
    reply.cmd_resp = CMD_RESP_RESPONSE;
    send_AX25(session, &reply);
}

void accept_connection(int session)
{
    set_link_state(session, LINK_CONNECTED);
    send_control(session, CONTROL_UA_F, CMD_RESP_RESPONSE);
    send_welcome(session);
    start_t3(session);
}

void link_down(int session, uint8_t reason)
{
    close_mail(session, nullptr);
    AX25_control[session].disc_reason = reason;
    set_link_state(session, LINK_DISCONNECTED);
}

void open_AX25_link(int session)
{
    uint16_t st = AX25_control[session].state;
    if (st != LINK_DISCONNECTED && st != LINK_CONNECTING)
        return;
    send_control(session, CONTROL_SABM, CMD_RESP_COMMAND);
    start_ack_timer(session);
    set_link_state(session, LINK_CONNECTING);
}

void close_AX25_link(int session)
{
    link_control &l = AX25_control[session];
    switch (l.state) {
    case LINK_CONNECTING:
    case LINK_CONNECTED:
    case LINK_POLLING:
        close_mail(session, nullptr);
        l.retries = 0;
        send_control(session, CONTROL_DISC, CMD_RESP_COMMAND);
        start_ack_timer(session);
        set_link_state(session, LINK_DISCONNECTING);
        break;
    case LINK_DISCONNECTING:
        l.disc_reason = REASON_LOCAL;  // a second request does not wait for the peer
        set_link_state(session, LINK_DISCONNECTED);
        break;
    default:
        break;  // no link to close
    }
}

void info_field_too_long(const ax25_frame *frame, uint16_t info_len)
{
    int s = frame->session & SESSION_INDEX_MASK;
    VM_ASSERT(s < N_LINKS);
    const link_control &l = AX25_control[s];
    if (frame_type(frame->control) != FRAME_I || !connected(s) || !equal_AX25_addrs(&frame->src, &l.frame.dest))
        return;
    send_frame_reject(s, frame, FRMR_Y);
    insure_at_col1(s);
    wprintf(s, COLOR_HIGHLIGHT, "** Frame reject sent: %u information bytes, at most %u taken.\n", unsigned(info_len),
            unsigned(AX25_MAX_INFO));
}

void process_incoming_AX25(ax25_frame *frame)
{
    int s = frame->session & SESSION_INDEX_MASK;
    VM_ASSERT(s < N_LINKS);
    link_control &l = AX25_control[s];
    frame_fields d = decode_control(frame);
    if (d.type == FRAME_REJ)
        ++n_rx_rejects;
    if (d.type == FRAME_FRMR)
        ++n_rx_frmr;
    if (d.type == FRAME_UI)
        show_datagram(s, frame);
    bool from_peer = equal_AX25_addrs(&frame->src, &l.frame.dest);
    if (l.state != LINK_DISCONNECTED && !from_peer) {
        link_rx_foreign(s, frame, d);
        return;
    }
    if (connected(s) && carries_nr(d.type) && !nr_in_window(l, d.nr)) {
        // An N(R) of a frame built but never sent (the peer was busy) is
        // ignored; only an N(R) beyond every frame built re-establishes the
        // link.
        if (!nr_of_built_frame(l, d.nr))
            nr_error_received(s);
        return;
    }
    switch (l.state) {
    case LINK_DISCONNECTED:
        link_rx_disconnected(s, frame, d);
        break;
    case LINK_CONNECTING:
        link_rx_connecting(s, d);
        break;
    case LINK_DISCONNECTING:
        link_rx_disconnecting(s, d);
        break;
    case LINK_CONNECTED:
        link_rx_connected(s, frame, d);
        break;
    case LINK_POLLING:
        link_rx_polling(s, frame, d);
        break;
    default:
        VM_ASSERT(!"link state out of range");
        break;
    }
}

// ---- Information transfer

int link_send(int session, const void *bytes, uint16_t length)
{
    if (!connected(session))
        return 0;
    add_to_data_queue(&AX25_control[session].data_q, bytes, length);
    return 1;
}

int link_send_command(int session, const void *bytes, uint16_t length)
{
    if (!connected(session))
        return 0;
    add_to_data_queue(&AX25_control[session].data_q, bytes, length, true);
    return 1;
}

int AX25_queue_full(int session)
{
    return AX25_control[session].n_slots_used >= window_size();
}

void flush_AX25()
{
    int n = cfg_n_sessions();
    for (int s = 0; s < n; ++s) {
        build_info_frames(s);
        send_new_frames(s);
        uint8_t ack = AX25_control[s].ack_pending;
        if (ack)
            send_control(s, ack, CMD_RESP_RESPONSE);
    }
}

void process_ack(int session, uint16_t nr)
{
    link_control &l = AX25_control[session];
    uint16_t released = frames_acked(session, nr);
    if (released)
        l.retries = 0;
    if (l.n_outstanding == 0) {
        stop_t1(session);
        start_t3(session);
    } else if (released) {
        start_ack_timer(session);
    }
    show_window_slots(session);
}

void send_new_frames(int session)
{
    link_control &l = AX25_control[session];
    if (!connected(session) || l.remote_busy)
        return;
    uint16_t k = l.vs;
    bool sent = false;
    while (ax25_frame *f = frame_slots[session][k]) {
        VM_ASSERT(l.n_outstanding < l.n_slots_used);
        f->control = uint8_t((l.vr << 5) | (k << 1));
        f->cmd_resp = CMD_RESP_COMMAND;
        send_AX25(session, f);
        // The I frame's N(R) is the acknowledgement an RR would carry; a
        // pending REJ asks for more (the peer's frames again from N(R)) and
        // still goes. Dropped here, it was lost whenever this end had data
        // of its own, and the peer waited for T1 after every lost frame.
        if (l.ack_pending == CONTROL_RR)
            l.ack_pending = 0;
        k = seq_add(k, 1);
        ++l.n_outstanding;
        sent = true;
    }
    l.vs = k;
    if (!sent)
        return;
    if (l.n_outstanding > l.n_sent_once)
        l.n_sent_once = l.n_outstanding;
    if (!t1_running(session)) {
        start_ack_timer(session);
        stop_t3(session);
    } else {
        allow_for_queued_frames(session);
    }
}

void build_info_frames(int session)
{
    link_control &l = AX25_control[session];
    bool built = false;
    while (!AX25_queue_full(session) && l.data_q.count) {
        auto *f = new (std::nothrow) ax25_frame;
        if (!f)
            break;  // the data stays queued for a later pass
        *f = l.frame;
        f->pid = PID_NO_LAYER3;
        f->cmd_resp = CMD_RESP_COMMAND;
        uint16_t want = packet_length();
        f->info_len = extract_data_from_queue(&l.data_q, f->info, want);
        VM_ASSERT(frame_slots[session][l.next_slot] == nullptr);
        frame_slots[session][l.next_slot] = f;
        l.next_slot = seq_add(l.next_slot, 1);
        ++l.n_slots_used;
        built = true;
    }
    if (built)
        show_window_slots(session);
}

void deliver_info(int session, uint8_t *bytes, uint16_t length)
{
    VM_ASSERT(length <= AX25_MAX_INFO);
    char *text = reinterpret_cast<char *>(bytes);
    change_CRs_to_LFs(text, length);
    wputtext(session, COLOR_RX_INFO, text, length);
    if (length >= 2 && text[0] == '\\' && text[1] == '\\') {
        char line[AX25_MAX_INFO + 1];
        std::memcpy(line, text, length);
        line[length] = '\0';
        remote_command(session, line + 2);
    } else {
        mailbox_capture(session, text, length);
    }
    change_LFs_to_CRs(text, length);
}

void show_window_slots(int session)
{
    uint16_t wnd = status_wnd[session];
    if (!wnd)
        return;
    char indicator[N_FRAME_SLOTS + 1];
    for (int i = 0; i < N_FRAME_SLOTS; ++i)
        indicator[i] = !connected(session) ? ' ' : frame_slots[session][i] ? SLOT_FILLED_GLYPH : SLOT_EMPTY_GLYPH;
    indicator[N_FRAME_SLOTS] = '\0';
    set_doswindow_xy(wnd, uint16_t(_get_page_rightx(0) - WINDOW_INDICATOR_OFFSET), 1);
    doswindow_puts(wnd, indicator);
}

// ---- Timer expiry checks

void expire_AX25(int kind)
{
    VM_ASSERT(kind == T1_TIMER || kind == T3_TIMER);
    if (kind == T1_TIMER)
        hold_t1_while_waiting();
    int n = cfg_n_sessions();
    for (int s = 0; s < n; ++s) {
        const link_control &l = AX25_control[s];
        if (!deadline_passed(kind == T1_TIMER ? l.t1_expiry : l.t3_expiry))
            continue;
        if (kind == T1_TIMER)
            stop_t1(s);
        else
            stop_t3(s);
        link_timer_expired(s);
    }
}
