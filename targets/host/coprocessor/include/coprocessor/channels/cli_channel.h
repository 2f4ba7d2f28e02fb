// Channel 4: the co-processor's own command line, bridged by the main.
//
// Every frame starts with a status byte: bits 7-6 the message type (0 Spawn,
// 1 Disconnect, 2 Data), bits 5-0 the payload length (0..63), then the
// payload. Only the main spawns. A session echoes what is typed, ends lines
// with "\r\n" and prints the prompt "\r\n917>: " after the greeting and after
// every command. 0x03 interrupts the line, "exit" ends the session.
#pragma once

#include <string>

#include "coprocessor/channel.h"

namespace coproc {

enum class CliMessageType : uint8_t { Spawn = 0, Disconnect = 1, Data = 2 };

class CliChannel final : public Channel {
public:
    static constexpr uint8_t kId = 4;
    static constexpr size_t kMaxPiece = 63;
    static constexpr size_t kMaxLine = 128;
    static constexpr std::string_view kPrompt = "\r\n917>: ";
    static constexpr std::string_view kGreeting = "917 co-processor console\r\nType 'help' for the commands.\r\n";
    static constexpr Millis kRebootDelayMs = 50;

    CliChannel() : Channel(kId, "cli") {}

    bool session_active() const { return session_; }

    void on_attach() override;
    void on_link_down(LinkDownReason reason) override;
    void on_frame(std::span<const uint8_t> data) override;
    void describe(std::string& out) const override;

private:
    void start_session();
    void end_session(bool notify_main);
    void type_char(uint8_t c, std::string& out);
    void run_line(std::string& out);
    void send_text(std::string_view text);
    void send_message(CliMessageType type, std::string_view payload);

    bool session_ = false;
    std::string line_;
    bool after_cr_ = false;
    uint8_t escape_ = 0;  // 0 none, 1 after ESC, 2 inside a control sequence
    uint64_t bad_frames_ = 0;
    uint64_t commands_run_ = 0;
};

}  // namespace coproc
