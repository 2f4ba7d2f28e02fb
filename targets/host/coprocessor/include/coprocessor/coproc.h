// The simulated co-processor: its reset and boot behaviour, the link peer and
// the channel modules. Driven from one thread: the wire's inputs, control
// requests and poll() all arrive there.
#pragma once

#include <array>
#include <memory>
#include <span>
#include <string>

#include "coprocessor/channel.h"
#include "coprocessor/chip_info.h"
#include "coprocessor/cli_commands.h"
#include "coprocessor/clock.h"
#include "coprocessor/link_peer.h"
#include "coprocessor/log.h"
#include "coprocessor/peer_outputs.h"
#include "coprocessor/state_store.h"

namespace coproc {

enum class ChipMode : uint8_t {
    Reset,      // held in reset by the main
    Booting,    // silent until the boot time has passed
    Firmware,   // running its firmware: the link is up or coming up
    RomLoader,  // booted with boot-select = ROM loader: USART2 only
};

const char* chip_mode_name(ChipMode mode);

// The ROM boot loader on USART2 plugs in here.
class Usart2Device {
public:
    virtual ~Usart2Device() = default;
    virtual void on_enter(PeerOutputs& /*out*/) {}  // booted into the ROM loader
    virtual void on_leave() {}                     // reset while in the ROM loader
    virtual void on_bytes(uint32_t /*baud*/, std::span<const uint8_t> /*bytes*/) {}
    virtual void poll() {}
    virtual Millis next_deadline() const { return kNoDeadline; }
};

struct CoprocConfig {
    Millis boot_ms = 300;
};

class Coproc final : private LinkEvents {
public:
    Coproc(const Clock& clock, PeerOutputs& out, Logger& log, StateStore& state, CoprocConfig config);
    ~Coproc() override;

    // Before power_on(): one module per channel id.
    void add_channel(std::unique_ptr<Channel> channel);
    void set_usart2_device(std::unique_ptr<Usart2Device> device);

    // The chip gets power and starts booting.
    void power_on();

    // ---- the main's lines ----
    void on_wire_connected();
    void on_wire_disconnected();
    void on_usart1(std::span<const uint8_t> bytes) { link_.on_usart1(bytes); }
    void on_main_rts(bool ready) { link_.on_main_rts(ready); }
    void on_main_pa0(bool released) { link_.on_main_pa0(released); }
    void on_reset_line(bool held);
    void on_boot_select(bool rom_loader) { rom_select_ = rom_loader; }
    void on_usart2(uint32_t baud, std::span<const uint8_t> bytes);

    // ---- requests (control socket, modules) ----
    // Restart as after a reset pulse; false while the main holds reset.
    bool reboot();
    bool request_resync() { return link_.request_resync(); }

    void poll();
    Millis next_deadline() const;

    ChipMode mode() const { return mode_; }
    LinkPeer& link() { return link_; }
    const LinkPeer& link() const { return link_; }
    Channel* channel(uint8_t id) const { return id < channels_.size() ? channels_[id].get() : nullptr; }
    CliCommandTable& cli_commands() { return cli_commands_; }
    ChipInfo& chip() { return chip_; }
    bool wire_connected() const { return wire_connected_; }
    uint64_t boots() const { return boots_; }
    uint64_t rx_unhandled() const { return rx_unhandled_; }
    // True when nothing is queued or scheduled (no frame waiting, no timer).
    bool idle() const;

    // " key=value" fields of the chip, the link and every module.
    void describe(std::string& out) const;
    std::string control_words() const;
    ControlOutcome control(std::span<const std::string_view> words, std::string& reply);

private:
    class Port;

    void on_link_down(LinkDownReason reason) override;
    void on_link_up() override;
    void on_main_open(uint8_t channel) override;
    void on_frame(uint8_t channel, std::span<const uint8_t> data) override;

    void start_boot();
    void finish_boot();
    void leave_current_mode();

    const Clock& clock_;
    PeerOutputs& out_;
    Logger& log_;
    StateStore& state_;
    const CoprocConfig config_;
    LinkPeer link_;
    ChipInfo chip_;
    CliCommandTable cli_commands_;
    std::array<std::unique_ptr<Channel>, kChannelCount> channels_;
    std::array<std::unique_ptr<Port>, kChannelCount> ports_;
    std::unique_ptr<Usart2Device> usart2_;

    ChipMode mode_ = ChipMode::Reset;
    bool reset_held_ = false;
    bool rom_select_ = false;
    bool boot_rom_ = false;
    bool wire_connected_ = false;
    Millis boot_done_at_ = 0;
    Millis reboot_at_ = kNoDeadline;
    uint64_t boots_ = 0;
    uint64_t rx_unhandled_ = 0;
};

}  // namespace coproc
