// Channel 0: the keys, the scroll wheel and the mode switch, reported to the
// main as 4-byte payloads:
//   button   00 00 b s     b = 0 Ok, 1 Back, 2 Start; s = 0 pressed, 1 released
//   switch   01 00 n 00    n = 0 Dova, 1 Status, 2 Off, 3 Apps, 4 Settings
//   wheel    02 00 lo hi   signed 16-bit step (> 0 up, <= 0 down)
// The switch position is kept in the state folder and reported whenever the
// main opens the channel and after every re-synchronisation.
#pragma once

#include <array>
#include <optional>

#include "coprocessor/channel.h"

namespace coproc {

enum class InputButton : uint8_t { Ok = 0, Back = 1, Start = 2 };
inline constexpr size_t kInputButtonCount = 3;

enum class SwitchPosition : uint8_t { Dova = 0, Status = 1, Off = 2, Apps = 3, Settings = 4 };
inline constexpr size_t kSwitchPositionCount = 5;

using InputReport = std::array<uint8_t, 4>;

InputReport input_report_button(InputButton button, bool pressed);
InputReport input_report_switch(SwitchPosition position);
InputReport input_report_wheel(int16_t step);

// Names used by the control socket and the state file ("ok", "dova", ...);
// a single digit is accepted as well.
std::optional<InputButton> input_button_from_name(std::string_view name);
std::optional<SwitchPosition> switch_position_from_name(std::string_view name);
const char* input_button_name(InputButton button);
const char* switch_position_name(SwitchPosition position);

enum class InputStatus : uint8_t {
    Ok,
    NotOpen,         // the main has not opened the input channel: nothing sent
    AlreadyPressed,  // held, or a click/long press is still running
    NotPressed,
    QueueFull,
    BadArgument,
};

const char* input_status_text(InputStatus status);

class InputChannel final : public Channel {
public:
    static constexpr uint8_t kId = 0;
    static constexpr Millis kClickHoldMs = 50;
    static constexpr Millis kLongHoldMs = 400;
    static constexpr int kMaxWheelReports = 100;
    static constexpr const char* kStateKey = "input.switch";

    InputChannel() : Channel(kId, "input") {}

    InputStatus press(InputButton button);
    InputStatus release(InputButton button);
    // Press now and release after hold_ms (0: at once).
    InputStatus click(InputButton button, Millis hold_ms);
    // `count` reports of `step` each.
    InputStatus wheel(int16_t step, int count);
    // Always stored; reported at once when the channel is open.
    InputStatus set_switch(SwitchPosition position);

    SwitchPosition switch_position() const { return switch_; }
    bool is_pressed(InputButton button) const { return held_[index(button)].down; }

    void on_attach() override;
    void on_link_down(LinkDownReason reason) override;
    void on_link_up() override;
    void on_main_open() override;
    void on_frame(std::span<const uint8_t> data) override;
    void poll() override;
    Millis next_deadline() const override;
    void describe(std::string& out) const override;
    std::string_view control_words() const override { return "press release click long wheel switch"; }
    ControlOutcome control(std::span<const std::string_view> words, std::string& reply) override;

private:
    struct Held {
        bool down = false;
        Millis release_at = kNoDeadline;  // a click or long press in progress
    };

    static size_t index(InputButton b) { return static_cast<size_t>(b); }
    InputStatus send_report(const InputReport& report);
    void report_switch();

    SwitchPosition switch_ = SwitchPosition::Dova;
    std::array<Held, kInputButtonCount> held_{};
    bool switch_sent_since_down_ = false;
    uint64_t reports_ = 0;
};

}  // namespace coproc
