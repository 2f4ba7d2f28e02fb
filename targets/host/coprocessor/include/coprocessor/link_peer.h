// The co-processor's end of the intercom link: byte-level synchronisation,
// 1024-byte frames, channel readiness, RTS/CTS and fault injection.
//
// Phases: Off (chip in reset, booting or in its ROM loader) -> Handshake
// (answer 0x55 with 0x55 and 0xAA with 0xAA) -> Quiet (150 ms without sending
// after our 0xAA, while the main clears its port and re-arms its receiver;
// frames from the main are already taken) -> Running (our ChannelReady frames
// first, then queued frames whenever the main's RTS says it can receive).
//
// A falling edge driven by the main on PA0 means the main (re)started: back to
// Handshake, forgetting the main's channel announcements and queued frames.
#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "coprocessor/clock.h"
#include "coprocessor/link_frame.h"
#include "coprocessor/log.h"
#include "coprocessor/peer_outputs.h"

namespace coproc {

inline constexpr uint8_t kSyncLeader1 = 0x55;
inline constexpr uint8_t kSyncLeader2 = 0xAA;

// Channels the main may announce: 0..8 (9 and 10 carry no channel owner).
inline constexpr uint16_t kMainChannelsMask = 0x01FF;

enum class LinkPhase : uint8_t { Off, Handshake, Quiet, Running };
const char* link_phase_name(LinkPhase phase);

enum class LinkDownReason : uint8_t {
    MainRestart,  // the main pulsed PA0
    PeerResync,   // we asked for a re-synchronisation
    PowerOff,     // reset, reboot or ROM loader
};

class LinkEvents {
public:
    virtual ~LinkEvents() = default;
    virtual void on_link_down(LinkDownReason reason) = 0;
    virtual void on_link_up() = 0;                          // after our ChannelReady frames were queued
    virtual void on_main_open(uint8_t channel) = 0;         // the main's ChannelReady
    virtual void on_frame(uint8_t channel, std::span<const uint8_t> data) = 0;  // valid, not meta
};

enum class CorruptKind : uint8_t {
    Check,  // a wrong check
    Size,   // data_size 1020 (with a check over the whole frame)
};

struct LinkFaults {
    uint32_t drop = 0;     // the next N frames vanish
    uint32_t corrupt = 0;  // the next N frames leave damaged
    CorruptKind corrupt_kind = CorruptKind::Check;
    Millis delay_ms = 0;   // each new frame waits this long before it may leave
    bool silent = false;   // nothing leaves on USART1: no frames, no handshake answers
    bool stall = false;    // our RTS stays deasserted: the main cannot send
    bool garbage = false;  // handshake bytes are answered with garbage: no handshake completes
};

struct LinkCounters {
    uint64_t rx_frames = 0;
    uint64_t rx_bad_size = 0;
    uint64_t rx_bad_check = 0;
    uint64_t rx_bad_channel = 0;
    uint64_t rx_bad_meta = 0;
    uint64_t rx_stray_bytes = 0;  // outside frames and not a sync leader
    uint64_t tx_frames = 0;
    uint64_t tx_dropped = 0;
    uint64_t tx_corrupted = 0;
    uint64_t tx_overflow = 0;
    uint64_t handshakes = 0;
    uint64_t main_restarts = 0;
    uint64_t resync_requests = 0;
};

enum class SendStatus : uint8_t {
    Ok,       // queued (or swallowed by the silent fault)
    NotOpen,  // the main has not announced the channel
    Full,     // the queue is at its limit
    Off,      // the chip is not running its firmware
};

const char* send_status_name(SendStatus status);

class LinkPeer {
public:
    static constexpr Millis kQuietMs = 150;
    static constexpr size_t kQueueLimit = 64;
    static constexpr size_t kHoldMainAt = 16;   // queued frames at which we deassert RTS
    static constexpr size_t kResumeMainAt = 4;  // ... and assert it again

    LinkPeer(const Clock& clock, PeerOutputs& out, LinkEvents& events, Logger& log);

    // Channels we announce after every synchronisation (bit n = channel n).
    void set_served(uint16_t mask) { served_ = mask & kMainChannelsMask; }
    uint16_t served() const { return served_; }

    // ---- chip lifecycle ----
    void power_off();
    // Firmware booted: a rebooted chip treats every main channel as announced
    // (a running main never announces again) and asks for a re-sync on PA0.
    void start_after_boot();
    // Pull PA0 low and wait for the main's handshake. False while Off.
    bool request_resync();

    // ---- lines from the main ----
    void on_usart1(std::span<const uint8_t> bytes);
    void on_main_rts(bool ready);
    void on_main_pa0(bool released);
    void on_main_gone();     // the wire dropped: the main's lines float
    void resend_lines();     // a main connected: tell it our RTS and PA0

    // ---- sending ----
    SendStatus send(uint8_t channel, std::span<const uint8_t> data);
    // A misbehaving chip: `count` valid frames of `size` pseudo-random bytes on `channel`, queued
    // past the queue limit and whether or not the main announced the channel. They do not hold
    // the main back (our RTS).
    SendStatus flood(uint8_t channel, uint32_t count, size_t size);
    bool main_open(uint8_t channel) const { return channel < 16 && (main_open_ & (1u << channel)); }

    void poll();
    Millis next_deadline() const;

    // ---- faults ----
    const LinkFaults& faults() const { return faults_; }
    void fault_drop(uint32_t frames) { faults_.drop = frames; }
    void fault_corrupt(uint32_t frames, CorruptKind kind);
    void fault_delay(Millis ms) { faults_.delay_ms = ms < 0 ? 0 : ms; }
    void fault_silent(bool on);
    void fault_stall(bool on);
    void fault_garbage(bool on) { faults_.garbage = on; }
    void fault_clear();

    // ---- observation ----
    LinkPhase phase() const { return phase_; }
    uint16_t main_open_mask() const { return main_open_; }
    const LinkCounters& counters() const { return counters_; }
    size_t queued() const { return queue_.size(); }
    bool rts() const { return rts_; }
    bool main_rts() const { return main_rts_; }

private:
    struct Pending {
        uint8_t channel;
        std::vector<uint8_t> data;
        Millis ready_at;
        bool flood = false;
    };

    void enter_handshake(LinkDownReason reason);
    void pull_pa0();
    void go_running();
    void take_frame_byte(uint8_t b);
    void handle_frame();
    void handle_meta(std::span<const uint8_t> data);
    void flush();
    void emit(const Pending& p);
    void update_rts();
    void clear_queue();

    const Clock& clock_;
    PeerOutputs& out_;
    LinkEvents& events_;
    Logger& log_;

    LinkPhase phase_ = LinkPhase::Off;
    uint16_t served_ = 0;
    uint16_t main_open_ = 0;
    bool main_rts_ = false;
    bool main_pa0_released_ = true;
    bool rts_ = false;
    bool holding_main_ = false;
    bool late_frames_ = false;  // after our re-sync request: whole frames may still come
    Millis quiet_until_ = 0;

    FrameBuffer rx_frame_{};
    size_t rx_used_ = 0;
    FrameBuffer tx_frame_{};
    std::deque<Pending> queue_;
    size_t flood_queued_ = 0;  // flood frames in queue_
    uint32_t flood_seed_ = 0x2545F491;

    LinkFaults faults_;
    LinkCounters counters_;
};

}  // namespace coproc
