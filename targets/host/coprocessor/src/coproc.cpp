/*
 * Runs a chip model as a polled state machine. Power-on, a released reset line or a reboot starts
 * a timed boot, which poll() ends in either the ROM loader or the firmware; the firmware then
 * starts the link. Link events come back through the on_* methods and go to the channel module
 * registered under that id, while modules reach the chip through their Port. Time moves on only
 * when poll() is called, and next_deadline() tells the caller when that is next needed.
 */
#include "coprocessor/coproc.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace coproc {
namespace {

constexpr std::string_view kTag = "Chip";

// Lists the set bits in ascending order: 0x0005 gives "0,2" and an empty mask gives "-", so the
// value after "key=" is never blank.
void append_mask(std::string& out, uint16_t mask) {
    bool any = false;
    for (int ch = 0; ch < kChannelCount; ++ch) {
        if (!(mask & (1u << ch))) continue;
        if (any) out += ',';
        out += std::to_string(ch);
        any = true;
    }
    if (!any) out += '-';
}

void append_field(std::string& out, const char* key, uint64_t value) {
    out += ' ';
    out += key;
    out += '=';
    out += std::to_string(value);
}

}  // namespace

const char* chip_mode_name(ChipMode mode) {
    switch (mode) {
        case ChipMode::Reset: return "reset";
        case ChipMode::Booting: return "booting";
        case ChipMode::Firmware: return "firmware";
        case ChipMode::RomLoader: return "rom";
    }
    return "unknown";
}

// A module's view of the chip: it sends on its own channel only.
class Coproc::Port final : public ChannelPort {
public:
    Port(Coproc& chip, uint8_t id) : chip_(chip), id_(id) {}
    Millis now_ms() const override { return chip_.clock_.now_ms(); }
    bool main_open() const override { return chip_.link_.main_open(id_); }
    bool link_running() const override { return chip_.link_.phase() == LinkPhase::Running; }
    SendStatus send(std::span<const uint8_t> payload) override { return chip_.link_.send(id_, payload); }
    Logger& log() override { return chip_.log_; }
    StateStore& state() override { return chip_.state_; }
    ChipInfo& chip() override { return chip_.chip_; }
    CliCommandTable& cli_commands() override { return chip_.cli_commands_; }
    // Only notes the time; the reboot itself happens in Coproc::poll(), so a module is not powered
    // down inside its own call. At 1000 ms a delay of 250 gives 1250, and a negative delay counts
    // as 0. A later request replaces an earlier one.
    void request_reboot(Millis delay_ms) override {
        chip_.reboot_at_ = chip_.clock_.now_ms() + std::max<Millis>(delay_ms, 0);
    }

private:
    Coproc& chip_;
    const uint8_t id_;
};

// The link gets *this as its event sink. Its constructor only stores the reference, so no event
// reaches a chip that is still being built.
Coproc::Coproc(const Clock& clock, PeerOutputs& out, Logger& log, StateStore& state, CoprocConfig config)
    : clock_(clock),
      out_(out),
      log_(log),
      state_(state),
      config_(config),
      link_(clock, out, *this, log),
      chip_(chip_info_load(state, log)) {}

Coproc::~Coproc() = default;

void Coproc::add_channel(std::unique_ptr<Channel> channel) {
    const uint8_t id = channel->id();
    // Ids from kChannelMeta - 1 upwards and ids already taken are setup errors, so the program
    // stops instead of replacing a module.
    if (id >= kChannelMeta - 1 || channels_[id]) {
        std::fprintf(stderr, "Coproc::add_channel: channel %u not addable\n", id);
        std::abort();
    }
    // The port must exist before attach(), which hands the module a reference to it. The chip owns
    // both.
    ports_[id] = std::make_unique<Port>(*this, id);
    channels_[id] = std::move(channel);
    channels_[id]->attach(*ports_[id]);
    // The link announces the channels in this mask to the main when a handshake completes.
    link_.set_served(static_cast<uint16_t>(link_.served() | (1u << id)));
}

// Set the device before the ROM loader is entered: on_enter() is called only from finish_boot().
void Coproc::set_usart2_device(std::unique_ptr<Usart2Device> device) { usart2_ = std::move(device); }

void Coproc::power_on() { start_boot(); }

// ---- lines ------------------------------------------------------------------------

void Coproc::on_wire_connected() {
    wire_connected_ = true;
    // Line states are otherwise reported only when they change, so a main that has just been
    // connected has to be told the current ones.
    link_.resend_lines();
}

void Coproc::on_wire_disconnected() {
    wire_connected_ = false;
    link_.on_main_gone();
    // Must come before the reset release below: start_boot() copies rom_select_, and a stale value
    // would boot the ROM loader.
    rom_select_ = false;
    // The main's reset output floats with the main gone: the chip runs.
    if (reset_held_) on_reset_line(false);
}

void Coproc::on_reset_line(bool held) {
    // Repeated levels are ignored, so a second "released" does not restart a boot in progress.
    if (held == reset_held_) return;
    reset_held_ = held;
    if (held) {
        logf(log_, LogLevel::Info, kTag, "held in reset");
        // Has to run while mode_ still holds the old mode, which decides whether the USART2 device
        // is told to leave.
        leave_current_mode();
        mode_ = ChipMode::Reset;
        // A reboot requested before the reset must not fire after the release and boot the chip a
        // second time.
        reboot_at_ = kNoDeadline;
    } else {
        start_boot();
    }
}

void Coproc::on_usart2(uint32_t baud, std::span<const uint8_t> bytes) {
    // Bytes that arrive in another mode, or with no device set, are dropped.
    if (mode_ == ChipMode::RomLoader && usart2_) usart2_->on_bytes(baud, bytes);
}

// ---- boot ---------------------------------------------------------------------------

bool Coproc::reboot() {
    // A chip held in reset cannot boot; releasing the line will start it.
    if (reset_held_) return false;
    leave_current_mode();
    // This boot also settles a reboot still waiting for its time.
    reboot_at_ = kNoDeadline;
    start_boot();
    return true;
}

// Shared exit path for reset and reboot. Powering off the link tells the modules that it went
// down, unless it was off already.
void Coproc::leave_current_mode() {
    if (mode_ == ChipMode::RomLoader && usart2_) usart2_->on_leave();
    link_.power_off();
}

void Coproc::start_boot() {
    mode_ = ChipMode::Booting;
    // The choice is fixed here, so a change of rom_select_ during the boot wait counts only for
    // the next boot. With boot_ms at 300, a boot started at 5000 ends in the first poll at 5300 or
    // later.
    boot_rom_ = rom_select_;
    boot_done_at_ = clock_.now_ms() + config_.boot_ms;
    logf(log_, LogLevel::Info, kTag, "booting (%s)", boot_rom_ ? "ROM loader" : "firmware");
}

void Coproc::finish_boot() {
    // Counts finished boots; one cut short by a reset is not included.
    ++boots_;
    if (boot_rom_) {
        mode_ = ChipMode::RomLoader;
        logf(log_, LogLevel::Info, kTag, "in ROM loader");
        if (usart2_) usart2_->on_enter(out_);
        // The link stays off in the ROM loader, since only the firmware path starts it.
        return;
    }
    mode_ = ChipMode::Firmware;
    logf(log_, LogLevel::Info, kTag, "firmware running");
    link_.start_after_boot();
}

void Coproc::poll() {
    const Millis now = clock_.now_ms();
    if (mode_ == ChipMode::Booting && now >= boot_done_at_) finish_boot();
    if (reboot_at_ <= now) {
        // Cleared first because reboot() returns early while reset is held and would leave the
        // time set, making every later poll try again.
        reboot_at_ = kNoDeadline;
        reboot();
    }
    link_.poll();
    // Modules are polled in every mode, also while the chip boots or is held in reset.
    for (const auto& c : channels_) {
        if (c) c->poll();
    }
    if (mode_ == ChipMode::RomLoader && usart2_) usart2_->poll();
}

Millis Coproc::next_deadline() const {
    Millis next = std::min(reboot_at_, link_.next_deadline());
    // boot_done_at_ keeps its old value after the boot, so outside Booting it would be a deadline
    // forever in the past.
    if (mode_ == ChipMode::Booting) next = std::min(next, boot_done_at_);
    for (const auto& c : channels_) {
        if (c) next = std::min(next, c->next_deadline());
    }
    if (mode_ == ChipMode::RomLoader && usart2_) next = std::min(next, usart2_->next_deadline());
    return next;
}

// The queue needs its own test: with the main's RTS low or the link not running, waiting frames
// give no deadline.
bool Coproc::idle() const { return link_.queued() == 0 && next_deadline() == kNoDeadline; }

// ---- link events ------------------------------------------------------------------

void Coproc::on_link_down(LinkDownReason reason) {
    for (const auto& c : channels_) {
        if (c) c->on_link_down(reason);
    }
}

void Coproc::on_link_up() {
    for (const auto& c : channels_) {
        if (c) c->on_link_up();
    }
}

void Coproc::on_main_open(uint8_t channel) {
    if (channel < channels_.size() && channels_[channel]) channels_[channel]->on_main_open();
}

void Coproc::on_frame(uint8_t channel, std::span<const uint8_t> data) {
    if (channel < channels_.size() && channels_[channel]) {
        channels_[channel]->on_frame(data);
        return;
    }
    // The frame itself was valid, so the link has counted it in rx_frames; this counter shows that
    // no module took it.
    ++rx_unhandled_;
    logf(log_, LogLevel::Debug, kTag, "frame on channel %u ignored: no module", channel);
}

// ---- control ------------------------------------------------------------------------

void Coproc::describe(std::string& out) const {
    const auto& c = link_.counters();
    const auto& f = link_.faults();
    out += " mode=";
    out += chip_mode_name(mode_);
    out += " phase=";
    out += link_phase_name(link_.phase());
    append_field(out, "synced", link_.phase() == LinkPhase::Running);
    append_field(out, "wire", wire_connected_);
    append_field(out, "rts", link_.rts());
    append_field(out, "main_rts", link_.main_rts());
    out += " main_open=";
    append_mask(out, link_.main_open_mask());
    out += " served=";
    append_mask(out, link_.served());
    append_field(out, "queue", link_.queued());
    append_field(out, "boots", boots_);
    append_field(out, "handshakes", c.handshakes);
    append_field(out, "main_restarts", c.main_restarts);
    append_field(out, "resync_requests", c.resync_requests);
    append_field(out, "rx_frames", c.rx_frames);
    append_field(out, "rx_bad_size", c.rx_bad_size);
    append_field(out, "rx_bad_check", c.rx_bad_check);
    append_field(out, "rx_bad_channel", c.rx_bad_channel);
    append_field(out, "rx_bad_meta", c.rx_bad_meta);
    append_field(out, "rx_unhandled", rx_unhandled_);
    append_field(out, "rx_stray_bytes", c.rx_stray_bytes);
    append_field(out, "tx_frames", c.tx_frames);
    append_field(out, "tx_dropped", c.tx_dropped);
    append_field(out, "tx_corrupted", c.tx_corrupted);
    append_field(out, "tx_overflow", c.tx_overflow);
    append_field(out, "fault_drop", f.drop);
    append_field(out, "fault_corrupt", f.corrupt);
    append_field(out, "fault_delay", static_cast<uint64_t>(f.delay_ms));
    append_field(out, "fault_silent", f.silent);
    append_field(out, "fault_stall", f.stall);
    append_field(out, "fault_garbage", f.garbage);
    for (const auto& ch : channels_) {
        if (ch) ch->describe(out);
    }
}

std::string Coproc::control_words() const {
    std::string words;
    for (const auto& ch : channels_) {
        // Modules without words are skipped so that no double space appears.
        if (!ch || ch->control_words().empty()) continue;
        if (!words.empty()) words += ' ';
        words += ch->control_words();
    }
    return words;
}

// Modules are asked in ascending id order and the first answer other than NotMine ends the search,
// so a command known to two modules goes to the lower id.
ControlOutcome Coproc::control(std::span<const std::string_view> words, std::string& reply) {
    for (const auto& ch : channels_) {
        if (!ch) continue;
        const auto outcome = ch->control(words, reply);
        if (outcome != ControlOutcome::NotMine) return outcome;
    }
    return ControlOutcome::NotMine;
}

}  // namespace coproc
