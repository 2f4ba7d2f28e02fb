/*
 * Plays the chip's end of a serial link: it echoes the main's sync leaders, keeps quiet for a
 * while, then exchanges fixed-size frames. A sync pulse from the main or a resync request leads
 * back to the handshake. Received bytes collect in rx_frame_ and go on to the event sink or the
 * meta handler. Outgoing frames wait in queue_ until the link is running, the main's RTS is up and
 * the front frame is due. Injected faults act on that same path, and poll() ends the quiet time
 * and releases delayed frames.
 */
#include "coprocessor/link_peer.h"

#include <cstdio>
#include <cstdlib>

namespace coproc {
namespace {
constexpr std::string_view kTag = "Link";
}

const char* link_phase_name(LinkPhase phase) {
    switch (phase) {
        case LinkPhase::Off: return "off";
        case LinkPhase::Handshake: return "handshake";
        case LinkPhase::Quiet: return "quiet";
        case LinkPhase::Running: return "running";
    }
    return "unknown";
}

const char* send_status_name(SendStatus status) {
    switch (status) {
        case SendStatus::Ok: return "ok";
        case SendStatus::NotOpen: return "channel not open";
        case SendStatus::Full: return "queue full";
        case SendStatus::Off: return "link off";
    }
    return "unknown";
}

LinkPeer::LinkPeer(const Clock& clock, PeerOutputs& out, LinkEvents& events, Logger& log)
    : clock_(clock), out_(out), events_(events), log_(log) {
    // Never-sent garbage behind the data of the first frames, as a reused
    // transmit buffer would have.
    for (size_t i = 0; i < tx_frame_.size(); ++i) tx_frame_[i] = static_cast<uint8_t>(0xA5 ^ (i * 37));
}

// ---- lifecycle -----------------------------------------------------------------

void LinkPeer::power_off() {
    // Remembered so that a repeated power-off raises no second event. The event comes last, so a
    // module that answers it with a send gets SendStatus::Off.
    const bool was_on = phase_ != LinkPhase::Off;
    phase_ = LinkPhase::Off;
    main_open_ = 0;
    clear_queue();
    rx_used_ = 0;
    update_rts();
    if (was_on) events_.on_link_down(LinkDownReason::PowerOff);
}

void LinkPeer::start_after_boot() {
    // The main's channels count as open until a sync pulse clears the mask, so modules can queue
    // frames before the main has announced anything.
    main_open_ = kMainChannelsMask;
    phase_ = LinkPhase::Handshake;
    rx_used_ = 0;
    late_frames_ = false;  // where the main's stream stands is unknown after our reset
    update_rts();
    pull_pa0();
}

bool LinkPeer::request_resync() {
    if (phase_ == LinkPhase::Off) return false;
    pull_pa0();
    // The link is already down for the modules, so only the pulse is repeated.
    if (phase_ == LinkPhase::Handshake) return true;
    // The stream is aligned: what the main still sends before it starts the
    // handshake is whole frames (a frame channel id is never a sync leader).
    late_frames_ = true;
    // rx_used_ is left alone, unlike in enter_handshake(), so that a half-received frame can be
    // completed. The queue and the open channels are kept too.
    phase_ = LinkPhase::Handshake;
    update_rts();
    events_.on_link_down(LinkDownReason::PeerResync);
    return true;
}

void LinkPeer::pull_pa0() {
    ++counters_.resync_requests;
    logf(log_, LogLevel::Info, kTag, "requesting re-sync on PA0");
    out_.pa0_drive(false);
    out_.pa0_drive(true);
}

void LinkPeer::enter_handshake(LinkDownReason reason) {
    phase_ = LinkPhase::Handshake;
    // The main starts its stream afresh; a leftover partial frame would shift the boundaries of
    // all that follow.
    rx_used_ = 0;
    late_frames_ = false;
    update_rts();
    events_.on_link_down(reason);
}

// ---- lines from the main ---------------------------------------------------------

void LinkPeer::on_main_pa0(bool released) {
    // Only the high-to-low edge is a sync pulse. The level is tracked even while the link is off,
    // so a line pulled low then and still low later is not taken for a new pulse.
    const bool falling = main_pa0_released_ && !released;
    main_pa0_released_ = released;
    if (!falling) return;
    if (phase_ == LinkPhase::Off) {
        logf(log_, LogLevel::Debug, kTag, "sync pulse ignored: chip not running");
        return;
    }
    ++counters_.main_restarts;
    logf(log_, LogLevel::Info, kTag, "sync pulse from the main: handshake");
    // Cleared before the event goes out, so a module that sends from on_link_down() gets NotOpen
    // and queues nothing for the old session.
    main_open_ = 0;
    clear_queue();
    enter_handshake(LinkDownReason::MainRestart);
}

void LinkPeer::on_main_rts(bool ready) {
    main_rts_ = ready;
    if (ready) flush();
}

// Frames stay queued but cannot leave with RTS down. PA0 is taken as released so that the next
// main's first pull is seen as an edge.
void LinkPeer::on_main_gone() {
    main_rts_ = false;
    main_pa0_released_ = true;
}

void LinkPeer::resend_lines() {
    // Written directly because update_rts() stays silent when the level has not changed.
    out_.usart1_rts(rts_);
    out_.pa0_drive(true);
}

void LinkPeer::on_usart1(std::span<const uint8_t> bytes) {
    for (const uint8_t b : bytes) {
        // The phase is looked up for each byte, since one span may hold the last leader and the
        // start of a frame.
        switch (phase_) {
            case LinkPhase::Off:
                ++counters_.rx_stray_bytes;
                break;
            case LinkPhase::Handshake:
                // Once a frame has begun, its remaining bytes belong to it even if they equal a
                // leader. With 100 bytes taken before the resync request, the next kFrameSize -
                // 100 bytes complete it.
                if (rx_used_ > 0 || (late_frames_ && b < kChannelCount)) {
                    take_frame_byte(b);  // a frame the main had in flight when we asked
                    break;
                }
                if (b != kSyncLeader1 && b != kSyncLeader2) {
                    ++counters_.rx_stray_bytes;
                    break;
                }
                // A leader ends the run of late frames; from here on a low byte is stray, not a
                // channel id.
                late_frames_ = false;
                if (faults_.silent) break;
                if (faults_.garbage) {
                    const uint8_t junk = static_cast<uint8_t>(b ^ 0x0F);  // never a leader
                    out_.usart1_write(std::span<const uint8_t>(&junk, 1));
                    break;
                }
                out_.usart1_write(std::span<const uint8_t>(&b, 1));
                // The first leader is echoed as often as it comes and leaves the phase as it is;
                // only the second one ends the handshake.
                if (b == kSyncLeader2) {
                    phase_ = LinkPhase::Quiet;
                    // Frames are accepted during the quiet time, but flush() sends none until
                    // poll() sees this time reached.
                    quiet_until_ = clock_.now_ms() + kQuietMs;
                    rx_used_ = 0;
                    logf(log_, LogLevel::Info, kTag, "handshake done");
                }
                break;
            case LinkPhase::Quiet:
            case LinkPhase::Running:
                take_frame_byte(b);
                break;
        }
    }
    flush();
}

// Frame boundaries come from counting bytes alone. A lost byte therefore shifts every later frame
// until a new handshake resets the count.
void LinkPeer::take_frame_byte(uint8_t b) {
    rx_frame_[rx_used_++] = b;
    if (rx_used_ < kFrameSize) return;
    rx_used_ = 0;
    handle_frame();
}

void LinkPeer::handle_frame() {
    FrameView view;
    const FrameError error = frame_parse(rx_frame_, view);
    switch (error) {
        case FrameError::None: break;
        case FrameError::BadSize: ++counters_.rx_bad_size; break;
        case FrameError::BadCheck: ++counters_.rx_bad_check; break;
        case FrameError::BadChannel: ++counters_.rx_bad_channel; break;
    }
    if (error != FrameError::None) {
        logf(log_, LogLevel::Warn, kTag, "frame dropped: %s (chan %u, size %u)", frame_error_name(error),
             rx_frame_[0], frame_data_size(rx_frame_));
        return;
    }
    ++counters_.rx_frames;
    if (view.channel == kChannelMeta) {
        handle_meta(view.data);
    } else {
        // The data points into rx_frame_, which the next received bytes overwrite.
        events_.on_frame(view.channel, view.data);
    }
}

void LinkPeer::handle_meta(std::span<const uint8_t> data) {
    // A valid meta frame is exactly two bytes, the ready code and a channel id below kChannelMeta.
    // An id of 2 sets bit 2, turning an open mask of 0x0001 into 0x0005.
    if (data.size() != 2 || data[0] != kMetaChannelReady || data[1] >= kChannelMeta) {
        ++counters_.rx_bad_meta;
        logf(log_, LogLevel::Warn, kTag, "meta frame ignored (size %zu)", data.size());
        return;
    }
    const uint8_t channel = data[1];
    main_open_ = static_cast<uint16_t>(main_open_ | (1u << channel));
    logf(log_, LogLevel::Debug, kTag, "OTHER side ready: %u", channel);
    // The bit is already set, so a module can send from within this event.
    events_.on_main_open(channel);
}

// ---- sending -----------------------------------------------------------------------

SendStatus LinkPeer::send(uint8_t channel, std::span<const uint8_t> data) {
    if (channel >= kChannelCount || data.size() > kFrameMaxData) {
        std::fprintf(stderr, "LinkPeer::send: channel %u, %zu bytes: contract violated\n", channel, data.size());
        std::abort();
    }
    if (phase_ == LinkPhase::Off) return SendStatus::Off;
    // Meta frames are exempt, as the main never announces that channel as ready.
    if (channel != kChannelMeta && !main_open(channel)) return SendStatus::NotOpen;
    // The sender is told Ok, so to a module the loss looks like a frame sent and never answered.
    if (faults_.silent) {
        ++counters_.tx_dropped;
        return SendStatus::Ok;
    }
    // Flood frames count towards this limit, so a large flood makes ordinary sends return Full.
    if (queue_.size() >= kQueueLimit) {
        ++counters_.tx_overflow;
        return SendStatus::Full;
    }
    // The bytes are copied, so the caller's buffer may be reused at once. The delay in force now
    // is fixed into ready_at.
    queue_.push_back({channel, std::vector<uint8_t>(data.begin(), data.end()), clock_.now_ms() + faults_.delay_ms});
    flush();
    update_rts();
    return SendStatus::Ok;
}

// Fills the queue past kQueueLimit, and for channels the main has not opened too. The flood mark
// on each frame keeps it out of the RTS decision.
SendStatus LinkPeer::flood(uint8_t channel, uint32_t count, size_t size) {
    if (channel >= kChannelCount || size > kFrameMaxData) {
        std::fprintf(stderr, "LinkPeer::flood: channel %u, %zu bytes: contract violated\n", channel, size);
        std::abort();
    }
    if (phase_ == LinkPhase::Off) return SendStatus::Off;
    if (faults_.silent) {
        counters_.tx_dropped += count;
        return SendStatus::Ok;
    }
    const Millis ready_at = clock_.now_ms() + faults_.delay_ms;
    for (uint32_t i = 0; i < count; ++i) {
        std::vector<uint8_t> data(size);
        for (uint8_t& b : data) {
            // One xorshift step per byte gives noise that depends only on the seed, and the state
            // carries over to the next flood.
            flood_seed_ ^= flood_seed_ << 13;
            flood_seed_ ^= flood_seed_ >> 17;
            flood_seed_ ^= flood_seed_ << 5;
            b = static_cast<uint8_t>(flood_seed_);
        }
        queue_.push_back({channel, std::move(data), ready_at, true});
    }
    flood_queued_ += count;
    logf(log_, LogLevel::Info, kTag, "fault: %u frames of %zu bytes flood channel %u", count, size, channel);
    flush();
    return SendStatus::Ok;
}

// Both must be reset together: update_rts() subtracts the flood count from the queue size in
// unsigned arithmetic, and a stale count would wrap to a huge number.
void LinkPeer::clear_queue() {
    queue_.clear();
    flood_queued_ = 0;
}

void LinkPeer::go_running() {
    phase_ = LinkPhase::Running;
    ++counters_.handshakes;
    const Millis ready_at = clock_.now_ms() + faults_.delay_ms;
    // Counts down because each announcement is pushed to the front. For served channels 0 and 2, 2
    // goes in first and 0 ahead of it, so they leave as 0, 2 and before any frame queued earlier.
    for (int ch = kChannelMeta - 1; ch >= 0; --ch) {
        if (!(served_ & (1u << ch))) continue;
        queue_.push_front({kChannelMeta, {kMetaChannelReady, static_cast<uint8_t>(ch)}, ready_at});
    }
    // Raised after the announcements are queued, so whatever a module sends now follows them.
    events_.on_link_up();
}

void LinkPeer::poll() {
    if (phase_ == LinkPhase::Quiet && clock_.now_ms() >= quiet_until_) go_running();
    flush();
}

Millis LinkPeer::next_deadline() const {
    if (phase_ == LinkPhase::Quiet) return quiet_until_;
    // Frames leave in queue order, so only the front one matters, even if a later one has an
    // earlier time. With RTS low no time is given, since on_main_rts() does the flush.
    if (phase_ == LinkPhase::Running && main_rts_ && !queue_.empty()) return queue_.front().ready_at;
    return kNoDeadline;
}

void LinkPeer::flush() {
    while (phase_ == LinkPhase::Running && main_rts_ && !queue_.empty() &&
           queue_.front().ready_at <= clock_.now_ms()) {
        // Taken out of the queue and the flood count before it is written, so both already agree
        // while the output call runs.
        const Pending p = std::move(queue_.front());
        queue_.pop_front();
        if (p.flood) --flood_queued_;
        emit(p);
    }
    update_rts();
}

void LinkPeer::emit(const Pending& p) {
    // Drop comes before corrupt and uses up none of its count: with both at 1, the first frame is
    // lost and the second is corrupted.
    if (faults_.drop > 0) {
        --faults_.drop;
        ++counters_.tx_dropped;
        logf(log_, LogLevel::Info, kTag, "fault: frame on channel %u dropped", p.channel);
        return;
    }
    frame_write(tx_frame_, p.channel, p.data);
    if (faults_.corrupt > 0) {
        --faults_.corrupt;
        ++counters_.tx_corrupted;
        if (faults_.corrupt_kind == CorruptKind::Check) {
            // Flipping bits in the low byte alone already makes the stored check differ from the
            // computed one.
            tx_frame_[kFrameCheckOffset] ^= 0x5A;
        } else {
            // 1020 is 0x03FC, so the size bytes become 0xFC and 0x03. The check is then recomputed
            // over the altered header, so that it matches and the size is what the receiver is
            // left to judge.
            tx_frame_[1] = static_cast<uint8_t>(1020 & 0xFF);
            tx_frame_[2] = static_cast<uint8_t>(1020 >> 8);
            const uint16_t check = frame_check(tx_frame_, 1020);
            tx_frame_[kFrameCheckOffset] = static_cast<uint8_t>(check);
            tx_frame_[kFrameCheckOffset + 1] = static_cast<uint8_t>(check >> 8);
        }
        logf(log_, LogLevel::Info, kTag, "fault: frame on channel %u corrupted", p.channel);
    }
    ++counters_.tx_frames;
    out_.usart1_write(tx_frame_);
}

// ---- flow control and faults ----------------------------------------------------

void LinkPeer::update_rts() {
    // Flood frames are left out so that a flood does not hold the main back.
    const size_t queued = queue_.size() - flood_queued_;
    // Between the two marks holding_main_ keeps its value, so RTS does not toggle with each frame
    // around a single limit.
    if (queued >= kHoldMainAt) holding_main_ = true;
    if (queued <= kResumeMainAt) holding_main_ = false;
    const bool want = phase_ != LinkPhase::Off && !faults_.stall && !holding_main_;
    if (want == rts_) return;
    rts_ = want;
    out_.usart1_rts(rts_);
}

void LinkPeer::fault_corrupt(uint32_t frames, CorruptKind kind) {
    // Sets the number of frames still to corrupt; it does not add to an earlier count.
    faults_.corrupt = frames;
    faults_.corrupt_kind = kind;
}

void LinkPeer::fault_silent(bool on) {
    faults_.silent = on;
    if (on) {
        // Frames already waiting are lost as well and counted as dropped; turning the fault off
        // does not bring them back.
        counters_.tx_dropped += queue_.size();
        clear_queue();
        update_rts();
    }
}

void LinkPeer::fault_stall(bool on) {
    faults_.stall = on;
    update_rts();
}

void LinkPeer::fault_clear() {
    // Frames queued under a delay fault keep the ready_at they were given.
    faults_ = LinkFaults{};
    update_rts();
}

}  // namespace coproc
