/*
 * Simulates the buttons, the position switch and the wheel by sending four-byte reports to the
 * main. Requests arrive as words in control(), which checks them and calls press(), release(),
 * click(), wheel() or set_switch(); these all send through send_report(). Timed clicks leave a
 * release time in held_ that poll() acts on later. The switch position is kept in the state store
 * and reported again after the link has been down, with one flag telling whether the main has
 * already received it since then.
 */
#include "coprocessor/channels/input_channel.h"

#include "coprocessor/parse.h"

namespace coproc {
namespace {

constexpr std::string_view kTag = "Input";
// The order must follow the enum values: names are turned into values by index and back again.
constexpr std::array<const char*, kInputButtonCount> kButtonNames = {"ok", "back", "start"};
constexpr std::array<const char*, kSwitchPositionCount> kSwitchNames = {"dova", "status", "off", "apps",
                                                                        "settings"};

// Accepts a listed name or its index as a single digit: for the buttons "2" means the same as
// "start", while "3" is past the end and gives nullopt.
template <typename Enum, size_t N>
std::optional<Enum> from_name(std::string_view name, const std::array<const char*, N>& names) {
    for (size_t i = 0; i < N; ++i) {
        if (name == names[i]) return static_cast<Enum>(i);
    }
    if (name.size() == 1 && name[0] >= '0' && static_cast<size_t>(name[0] - '0') < N) {
        return static_cast<Enum>(name[0] - '0');
    }
    return std::nullopt;
}

}  // namespace

// The last byte is 0 for pressed and 1 for released, not the other way round.
InputReport input_report_button(InputButton button, bool pressed) {
    return {0x00, 0x00, static_cast<uint8_t>(button), static_cast<uint8_t>(pressed ? 0 : 1)};
}

InputReport input_report_switch(SwitchPosition position) {
    return {0x01, 0x00, static_cast<uint8_t>(position), 0x00};
}

// The step travels as two's complement, low byte first: -2 is 0xFFFE and is sent as 0xFE, 0xFF.
InputReport input_report_wheel(int16_t step) {
    const auto raw = static_cast<uint16_t>(step);
    return {0x02, 0x00, static_cast<uint8_t>(raw & 0xFF), static_cast<uint8_t>(raw >> 8)};
}

std::optional<InputButton> input_button_from_name(std::string_view name) {
    return from_name<InputButton>(name, kButtonNames);
}

std::optional<SwitchPosition> switch_position_from_name(std::string_view name) {
    return from_name<SwitchPosition>(name, kSwitchNames);
}

// The value indexes the table unchecked, so it must be one of the enum's own.
const char* input_button_name(InputButton button) { return kButtonNames[static_cast<size_t>(button)]; }

const char* switch_position_name(SwitchPosition position) {
    return kSwitchNames[static_cast<size_t>(position)];
}

const char* input_status_text(InputStatus status) {
    switch (status) {
        case InputStatus::Ok: return "ok";
        case InputStatus::NotOpen: return "input channel not open";
        case InputStatus::AlreadyPressed: return "button already pressed";
        case InputStatus::NotPressed: return "button not pressed";
        case InputStatus::QueueFull: return "link queue full";
        case InputStatus::BadArgument: return "bad argument";
    }
    return "unknown";
}

// ---- reports ------------------------------------------------------------------------

InputStatus InputChannel::send_report(const InputReport& report) {
    if (!port().main_open()) return InputStatus::NotOpen;
    const SendStatus s = port().send(report);
    if (s == SendStatus::Ok) {
        ++reports_;
        return InputStatus::Ok;
    }
    // Every refusal other than a full queue is reported as NotOpen, including a chip that is not
    // running its firmware.
    return s == SendStatus::Full ? InputStatus::QueueFull : InputStatus::NotOpen;
}

InputStatus InputChannel::press(InputButton button) {
    Held& h = held_[index(button)];
    if (h.down) return InputStatus::AlreadyPressed;
    const InputStatus s = send_report(input_report_button(button, true));
    // The button counts as held only once the report is queued, so a refused press can simply be
    // repeated.
    if (s == InputStatus::Ok) h.down = true;
    return s;
}

InputStatus InputChannel::release(InputButton button) {
    Held& h = held_[index(button)];
    if (!h.down) return InputStatus::NotPressed;
    // The state changes before the send, so the button counts as up whatever the link answers, and
    // poll() does not release it a second time.
    h.down = false;
    // Without this, an old click's release time would end a later plain press early, since press()
    // does not set one.
    h.release_at = kNoDeadline;
    return send_report(input_report_button(button, false));
}

// A hold of 0 queues press and release back to back. Otherwise a click of 80 ms at time 1000 is
// due for release at 1080, and the call returns at once with the button still down.
InputStatus InputChannel::click(InputButton button, Millis hold_ms) {
    if (hold_ms < 0) return InputStatus::BadArgument;
    const InputStatus s = press(button);
    if (s != InputStatus::Ok) return s;
    if (hold_ms == 0) return release(button);
    held_[index(button)].release_at = port().now_ms() + hold_ms;
    return InputStatus::Ok;
}

// Stops at the first refusal, and reports queued before it still go out: if the third of five is
// refused, the main gets two steps.
InputStatus InputChannel::wheel(int16_t step, int count) {
    if (count < 1 || count > kMaxWheelReports) return InputStatus::BadArgument;
    for (int i = 0; i < count; ++i) {
        const InputStatus s = send_report(input_report_wheel(step));
        if (s != InputStatus::Ok) return s;
    }
    return InputStatus::Ok;
}

InputStatus InputChannel::set_switch(SwitchPosition position) {
    // The new position holds even if saving or sending fails; a failed save is only logged.
    switch_ = position;
    if (!port().state().set(kStateKey, switch_position_name(position))) {
        logf(port().log(), LogLevel::Warn, kTag, "switch position not saved");
    }
    if (!port().main_open()) return InputStatus::Ok;  // reported when the main opens the channel
    const InputStatus s = send_report(input_report_switch(position));
    if (s == InputStatus::Ok) switch_sent_since_down_ = true;
    return s;
}

void InputChannel::report_switch() {
    if (send_report(input_report_switch(switch_)) == InputStatus::Ok) {
        switch_sent_since_down_ = true;
        logf(port().log(), LogLevel::Debug, kTag, "switch position %s reported", switch_position_name(switch_));
    }
}

// ---- link hooks -----------------------------------------------------------------------

void InputChannel::on_attach() {
    const auto saved = port().state().get(kStateKey);
    if (!saved) return;
    // An unknown saved name leaves the initial position in place.
    if (const auto pos = switch_position_from_name(*saved)) {
        switch_ = *pos;
    } else {
        logf(port().log(), LogLevel::Warn, kTag, "saved switch position '%s' unknown", saved->c_str());
    }
}

void InputChannel::on_link_down(LinkDownReason reason) {
    // Cleared for every reason, so the position is due again once the link is back.
    switch_sent_since_down_ = false;
    // Across a re-sync the main keeps its key state; after its restart or
    // ours nobody remembers a held key.
    if (reason != LinkDownReason::PeerResync) held_ = {};
}

// The flag avoids a duplicate when on_main_open() or set_switch() has already reported the
// position since the link went down.
void InputChannel::on_link_up() {
    // A re-sync (or our reboot) keeps the main's channel open: it needs the
    // position again. A freshly started main gets it when it opens the channel.
    if (port().main_open() && !switch_sent_since_down_) report_switch();
}

void InputChannel::on_main_open() { report_switch(); }

void InputChannel::on_frame(std::span<const uint8_t> data) {
    logf(port().log(), LogLevel::Debug, kTag, "%zu bytes from the main ignored", data.size());
}

// A button whose release time is kNoDeadline stays down until release() is called.
void InputChannel::poll() {
    const Millis now = port().now_ms();
    for (size_t i = 0; i < held_.size(); ++i) {
        if (held_[i].down && held_[i].release_at <= now) release(static_cast<InputButton>(i));
    }
}

// Gives the earliest release time among held buttons, or kNoDeadline when none is due, so the
// caller knows how long it may wait before poll().
Millis InputChannel::next_deadline() const {
    Millis next = kNoDeadline;
    for (const auto& h : held_) {
        if (h.down) next = std::min(next, h.release_at);
    }
    return next;
}

// With two buttons down the text reads " switch=off held=ok,start input_reports=7"; with none it
// has "held=-", so the field is never blank.
void InputChannel::describe(std::string& out) const {
    out += " switch=";
    out += switch_position_name(switch_);
    out += " held=";
    bool any = false;
    for (size_t i = 0; i < held_.size(); ++i) {
        if (!held_[i].down) continue;
        if (any) out += ',';
        out += kButtonNames[i];
        any = true;
    }
    if (!any) out += '-';
    out += " input_reports=" + std::to_string(reports_);
}

// ---- control --------------------------------------------------------------------------

ControlOutcome InputChannel::control(std::span<const std::string_view> words, std::string& reply) {
    // There must be at least one word. An unknown first word returns NotMine with the reply
    // untouched.
    const std::string_view cmd = words[0];
    const bool is_button_cmd = cmd == "press" || cmd == "release" || cmd == "click" || cmd == "long";
    if (!is_button_cmd && cmd != "wheel" && cmd != "switch") return ControlOutcome::NotMine;

    auto usage = [&](const char* text) {
        reply = std::string("usage: ") + text;
        return ControlOutcome::Error;
    };
    InputStatus status = InputStatus::Ok;
    if (is_button_cmd) {
        const bool timed = cmd == "click" || cmd == "long";
        if (words.size() < 2 || words.size() > (timed ? 3u : 2u)) {
            return usage(timed ? "click|long <ok|back|start> [hold_ms]" : "press|release <ok|back|start>");
        }
        const auto button = input_button_from_name(words[1]);
        if (!button) return usage("button is ok, back or start");
        if (cmd == "press") {
            status = press(*button);
        } else if (cmd == "release") {
            status = release(*button);
        } else {
            // "click" and "long" differ only in their default hold time; a third word replaces
            // either.
            Millis hold = cmd == "click" ? kClickHoldMs : kLongHoldMs;
            if (words.size() == 3) {
                const auto v = parse_int(words[2], 0, 60000);
                if (!v) return usage("hold_ms is 0..60000");
                hold = *v;
            }
            status = click(*button, hold);
        }
    } else if (cmd == "wheel") {
        if (words.size() < 2 || words.size() > 3) return usage("wheel <step> [count]");
        const auto step = parse_int(words[1], INT16_MIN, INT16_MAX);
        // A missing count means one report. Both numbers are range-checked before the casts below,
        // so a step of 40000 is refused instead of wrapping to a negative one.
        const auto count = words.size() == 3 ? parse_int(words[2], 1, kMaxWheelReports) : std::optional<int64_t>(1);
        if (!step || !count) return usage("wheel <-32768..32767> [1..100]");
        status = wheel(static_cast<int16_t>(*step), static_cast<int>(*count));
    } else {
        if (words.size() != 2) return usage("switch <dova|status|off|apps|settings>");
        const auto pos = switch_position_from_name(words[1]);
        if (!pos) return usage("switch <dova|status|off|apps|settings>");
        status = set_switch(*pos);
    }
    // On success the reply is left as it came in; a refusal puts the status text there.
    if (status == InputStatus::Ok) return ControlOutcome::Ok;
    reply = input_status_text(status);
    return ControlOutcome::Error;
}

}  // namespace coproc
