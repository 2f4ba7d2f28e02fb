// Channel 3: the status LEDs. The main only sends; the peer never answers.
//
// Every command is 12 bytes, little-endian, with the command id in byte 8:
//   0 run preset       byte 0 preset (0 off, 1 static, 2 fade, 3 rainbow, 4 blink),
//                      bytes 1-4 the colour as blue, green, red, alpha
//   1 set brightness   bytes 0-3 a float32, 0.0 to 1.0
// Anything else (another size, command, preset, or a brightness outside 0..1) is counted as bad
// and changes nothing.
//
// The module keeps the light state and renders the presets over time onto kLeds virtual LEDs:
// static holds the colour, fade breathes over kFadePeriodMs, blink is on and off for half of
// kBlinkPeriodMs each, rainbow turns a hue wheel spread over the LEDs once per
// kRainbowPeriodMs. Every LED is the colour scaled by the brightness. The lights keep their
// state across restarts of the main; the chip's own reboot turns them off.
#pragma once

#include <array>
#include <vector>

#include "coprocessor/channel.h"

namespace coproc {

enum class LightPreset : uint8_t { Off = 0, Static = 1, Fade = 2, Rainbow = 3, Blink = 4 };

struct LightRgb {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    bool operator==(const LightRgb&) const = default;
};

struct LightState {
    LightPreset preset = LightPreset::Off;
    LightRgb color;
    uint8_t alpha = 0;
    float brightness = 1.0f;
    Millis preset_since_ms = 0;
};

const char* light_preset_name(LightPreset preset);

class StatusLightsChannel final : public Channel {
public:
    static constexpr uint8_t kId = 3;
    static constexpr size_t kCommandSize = 12;
    static constexpr size_t kLeds = 8;
    static constexpr Millis kFadePeriodMs = 2000;
    static constexpr Millis kBlinkPeriodMs = 1000;
    static constexpr Millis kRainbowPeriodMs = 3000;

    StatusLightsChannel() : Channel(kId, "status_lights") {}

    const LightState& state() const { return state_; }
    // What the LEDs show at `now_ms`.
    std::array<LightRgb, kLeds> render(Millis now_ms) const;
    uint64_t frames() const { return frames_; }
    uint64_t bad_frames() const { return bad_frames_; }

    void on_attach() override;
    void on_link_down(LinkDownReason reason) override;
    void on_frame(std::span<const uint8_t> data) override;
    void describe(std::string& out) const override;
    std::string_view control_words() const override { return "lights"; }
    ControlOutcome control(std::span<const std::string_view> words, std::string& reply) override;

private:
    bool apply(std::span<const uint8_t> data);

    LightState state_;
    uint64_t frames_ = 0;
    uint64_t bad_frames_ = 0;
    std::vector<uint8_t> last_;
};

}  // namespace coproc
