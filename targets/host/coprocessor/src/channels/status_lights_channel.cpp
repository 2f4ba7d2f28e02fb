/*
 * Simulates the status LEDs: commands set a small state, and the colours are worked out from it
 * only when asked for. on_frame() counts and remembers each frame, then apply() checks it and
 * updates state_. render() derives the LED colours from that state and the time passed since the
 * preset began, so no timer has to run. describe() reports the state itself, while control() adds
 * the colours rendered at that moment.
 */
#include "coprocessor/channels/status_lights_channel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace coproc {

namespace {

constexpr uint8_t kCommandRunPreset = 0;
constexpr uint8_t kCommandSetBrightness = 1;
constexpr size_t kCommandIdOffset = 8;

// Rounds to the nearest step, so 255 at factor 0.5 gives 128, and clamps first so that the cast
// cannot wrap.
uint8_t scale(uint8_t value, float factor) {
    return static_cast<uint8_t>(std::lround(std::clamp(static_cast<float>(value) * factor, 0.0f, 255.0f)));
}

LightRgb scaled(LightRgb c, float factor) {
    return {scale(c.r, factor), scale(c.g, factor), scale(c.b, factor)};
}

// Full saturation and value; hue in degrees.
LightRgb wheel(int64_t hue) {
    // The double modulo brings negative hues into 0..359 too: -30 becomes 330.
    const int h = static_cast<int>(((hue % 360) + 360) % 360);
    const int sector = h / 60;
    // Within each 60 degree sector one colour part rises or falls while the others stay at 0 or
    // 255. Hue 90 is sector 1 with rise 127 and fall 128, which gives 128, 255, 0.
    const uint8_t rise = static_cast<uint8_t>((h % 60) * 255 / 60);
    const uint8_t fall = static_cast<uint8_t>(255 - rise);
    switch (sector) {
        case 0: return {255, rise, 0};
        case 1: return {fall, 255, 0};
        case 2: return {0, 255, rise};
        case 3: return {0, fall, 255};
        case 4: return {rise, 0, 255};
        default: return {255, 0, fall};
    }
}

std::string hex(LightRgb c) {
    char text[8];
    std::snprintf(text, sizeof(text), "%02x%02x%02x", c.r, c.g, c.b);
    return text;
}

}  // namespace

const char* light_preset_name(LightPreset preset) {
    switch (preset) {
        case LightPreset::Off: return "off";
        case LightPreset::Static: return "static";
        case LightPreset::Fade: return "fade";
        case LightPreset::Rainbow: return "rainbow";
        case LightPreset::Blink: return "blink";
    }
    return "?";
}

void StatusLightsChannel::on_attach() {
    state_ = LightState{};
}

void StatusLightsChannel::on_link_down(LinkDownReason reason) {
    // The LEDs are the chip's own: only its power going away clears them.
    if (reason == LinkDownReason::PowerOff) {
        state_ = LightState{};
        // Time for the fresh state is counted from the moment the power went.
        state_.preset_since_ms = port().now_ms();
    }
}

void StatusLightsChannel::on_frame(std::span<const uint8_t> data) {
    ++frames_;
    // Stored before the check, so describe() shows the last frame even when it was rejected.
    last_.assign(data.begin(), data.end());
    if (!apply(data)) {
        ++bad_frames_;
        logf(port().log(), LogLevel::Warn, "status_lights", "bad command of %zu bytes ignored", data.size());
    }
}

// A command has a fixed size with its id at byte 8, behind the parameters. Each check comes before
// the first write to state_, so a rejected command changes nothing.
bool StatusLightsChannel::apply(std::span<const uint8_t> data) {
    if (data.size() != kCommandSize) return false;
    switch (data[kCommandIdOffset]) {
        case kCommandRunPreset: {
            // Blink has to remain the highest preset value for this limit to hold.
            if (data[0] > static_cast<uint8_t>(LightPreset::Blink)) return false;
            state_.preset = static_cast<LightPreset>(data[0]);
            // The colour arrives as blue, green, red in bytes 1 to 3, followed by alpha. Alpha is
            // kept for describe(); render() does not use it.
            state_.color = {data[3], data[2], data[1]};
            state_.alpha = data[4];
            // Sending the same preset again restarts its animation.
            state_.preset_since_ms = port().now_ms();
            return true;
        }
        case kCommandSetBrightness: {
            // Puts the float together from little-endian bytes, whatever the host's own byte
            // order. Bytes 00 00 00 3f give 0x3f000000, which is 0.5.
            const uint32_t bits = static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
                                  static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24;
            float value;
            std::memcpy(&value, &bits, sizeof(value));
            // Written as a negated range test so that NaN, for which both comparisons are false,
            // is rejected as well.
            if (!(value >= 0.0f && value <= 1.0f)) return false;
            state_.brightness = value;
            return true;
        }
        default:
            return false;
    }
}

std::array<LightRgb, StatusLightsChannel::kLeds> StatusLightsChannel::render(Millis now_ms) const {
    // All LEDs start dark, which is what Off and the second half of a blink rely on.
    std::array<LightRgb, kLeds> leds{};
    // A time before the preset's start counts as its start, which keeps the remainders below from
    // going negative.
    const Millis t = std::max<Millis>(now_ms - state_.preset_since_ms, 0);
    const float b = state_.brightness;
    switch (state_.preset) {
        case LightPreset::Off:
            break;
        case LightPreset::Static:
            leds.fill(scaled(state_.color, b));
            break;
        case LightPreset::Fade: {
            // Full at the start, dark at half the period, full again.
            const float phase = static_cast<float>(t % kFadePeriodMs) / static_cast<float>(kFadePeriodMs);
            // A quarter into the period the phase is 0.25 and the level 0.5; with brightness 0.5
            // the colour is then shown at a quarter.
            const float level = std::fabs(1.0f - 2.0f * phase);
            leds.fill(scaled(state_.color, b * level));
            break;
        }
        case LightPreset::Blink:
            if (t % kBlinkPeriodMs < kBlinkPeriodMs / 2) leds.fill(scaled(state_.color, b));
            break;
        case LightPreset::Rainbow:
            for (size_t i = 0; i < kLeds; ++i) {
                // Spreads the LEDs evenly around the colour circle and turns them all by 360
                // degrees per period. Multiplying before dividing keeps the integer result from
                // sticking at 0 until a full period has passed.
                const int64_t hue = t * 360 / kRainbowPeriodMs + static_cast<int64_t>(i * 360 / kLeds);
                leds[i] = scaled(wheel(hue), b);
            }
            break;
    }
    return leds;
}

void StatusLightsChannel::describe(std::string& out) const {
    const std::string prefix = " " + std::string(name());
    out += prefix + "_frames=" + std::to_string(frames_);
    out += prefix + "_last=";
    if (last_.empty()) out += '-';
    // At most 32 bytes: the state line stays one readable line.
    for (size_t i = 0; i < last_.size() && i < 32; ++i) {
        char byte[3];
        std::snprintf(byte, sizeof(byte), "%02x", last_[i]);
        out += byte;
    }
    char brightness[16];
    std::snprintf(brightness, sizeof(brightness), "%.3f", static_cast<double>(state_.brightness));
    char alpha[3];
    std::snprintf(alpha, sizeof(alpha), "%02x", state_.alpha);
    out += prefix + "_preset=" + light_preset_name(state_.preset);
    out += prefix + "_color=" + hex(state_.color);
    out += prefix + "_alpha=" + alpha;
    out += prefix + "_brightness=" + brightness;
    out += prefix + "_bad_frames=" + std::to_string(bad_frames_);
}

ControlOutcome StatusLightsChannel::control(std::span<const std::string_view> words, std::string& reply) {
    if (words.empty() || words[0] != "lights") return ControlOutcome::NotMine;
    if (words.size() != 1) {
        reply = "usage: lights";
        return ControlOutcome::Error;
    }
    char brightness[16];
    std::snprintf(brightness, sizeof(brightness), "%.3f", static_cast<double>(state_.brightness));
    // The colour here is the one commanded, before brightness; the list after leds= has brightness
    // and animation applied.
    reply = std::string("preset=") + light_preset_name(state_.preset) + " color=" + hex(state_.color) +
            " brightness=" + brightness + " leds=";
    const auto leds = render(port().now_ms());
    for (size_t i = 0; i < leds.size(); ++i) {
        if (i > 0) reply += ',';
        reply += hex(leds[i]);
    }
    return ControlOutcome::Ok;
}

}  // namespace coproc
