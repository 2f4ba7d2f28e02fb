// A channel module: everything the co-processor does on one link channel.
//
// Modules run on the simulator's single loop thread. They learn about the
// link through the on_* hooks, send through their port, keep timers by
// answering next_deadline() and being polled, and may take control-socket
// commands of their own.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "coprocessor/chip_info.h"
#include "coprocessor/cli_commands.h"
#include "coprocessor/clock.h"
#include "coprocessor/link_peer.h"
#include "coprocessor/log.h"
#include "coprocessor/state_store.h"

namespace coproc {

// What a module may use of the chip.
class ChannelPort {
public:
    virtual ~ChannelPort() = default;
    virtual Millis now_ms() const = 0;
    virtual bool main_open() const = 0;  // the main announced this channel
    virtual bool link_running() const = 0;
    virtual SendStatus send(std::span<const uint8_t> payload) = 0;  // one frame, at most 1019 bytes
    virtual Logger& log() = 0;
    virtual StateStore& state() = 0;
    virtual ChipInfo& chip() = 0;
    virtual CliCommandTable& cli_commands() = 0;
    virtual void request_reboot(Millis delay_ms) = 0;
};

enum class ControlOutcome : uint8_t {
    NotMine,  // not a command of this module
    Ok,
    Error,
};

class Channel {
public:
    Channel(uint8_t id, std::string_view name) : id_(id), name_(name) {}
    virtual ~Channel() = default;
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    uint8_t id() const { return id_; }
    std::string_view name() const { return name_; }

    // Called once when the module joins the chip.
    void attach(ChannelPort& port) {
        port_ = &port;
        on_attach();
    }

    virtual void on_attach() {}
    virtual void on_link_down(LinkDownReason /*reason*/) {}
    virtual void on_link_up() {}
    virtual void on_main_open() {}
    virtual void on_frame(std::span<const uint8_t> /*data*/) {}
    virtual void poll() {}
    virtual Millis next_deadline() const { return kNoDeadline; }

    // Appends " key=value" fields for the control socket's state line.
    virtual void describe(std::string& /*out*/) const {}
    // Control words this module takes, for the control socket's help line.
    virtual std::string_view control_words() const { return {}; }
    // `words` holds the command word first; `reply` is the text after OK/ERR.
    virtual ControlOutcome control(std::span<const std::string_view> /*words*/, std::string& /*reply*/) {
        return ControlOutcome::NotMine;
    }

protected:
    ChannelPort& port() const { return *port_; }

private:
    const uint8_t id_;
    const std::string_view name_;
    ChannelPort* port_ = nullptr;
};

}  // namespace coproc
