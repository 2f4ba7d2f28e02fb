/*
 * Reads the simulator's text reply into a CoprocState and writes a whole BoardState as one JSON
 * object. The reading side takes over a group of fields when each value in it passes its check;
 * the writing side goes by the `known` flags and prints null for a group without one. The switch
 * position and the HTTP address are checked while writing as well. Nothing is kept between calls.
 */
#include "board_page/board_state.h"

#include "board_control/coproc_control.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace board_page {

namespace {

constexpr std::array<std::string_view, 5> kPresets = {"off", "static", "fade", "rainbow", "blink"};
constexpr std::array<std::string_view, 5> kPositions = {"dova", "status", "off", "apps", "settings"};
// Nine digits reach at most 999999999, which fits in 32 bits, so a count cannot overflow.
constexpr size_t kMaxDigits = 9;

template <size_t N>
bool one_of(std::string_view word, const std::array<std::string_view, N>& choices) {
    for(std::string_view choice : choices) {
        if(word == choice) return true;
    }
    return false;
}

// Six lower-case hex digits: "ff8000" passes, "FF8000" and "#ff800" do not.
bool is_color(std::string_view text) {
    if(text.size() != 6) return false;
    for(const char c : text) {
        if(!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

bool parse_brightness(std::string_view text, double* value) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
    // NaN fails `>= 0`, so it is refused along with values outside 0 .. 1; "0.5x" fails because
    // `end` stops short.
    return !text.empty() && ec == std::errc() && end == text.data() + text.size() && *value >= 0 && *value <= 1;
}

bool parse_count(std::string_view text, uint32_t* value) {
    if(text.empty() || text.size() > kMaxDigits) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
    return ec == std::errc() && end == text.data() + text.size();
}

// An address goes on the line only as the characters an address has.
std::string_view address_text(std::string_view text) {
    return text.find_first_not_of("0123456789abcdefABCDEF.:[]") == std::string_view::npos ? text : std::string_view();
}

const char* flag(bool value) {
    return value ? "true" : "false";
}

}  // namespace

CoprocState coproc_state_parse(std::string_view state_reply) {
    CoprocState state;
    // Anything but "OK" followed by a space leaves the whole state unknown.
    if(state_reply.rfind("OK ", 0) != 0) return state;
    const auto field = [&](std::string_view key) { return board_control::state_reply_field(state_reply, key); };

    const std::string position = field("switch");
    if(one_of(position, kPositions)) state.switch_position = position;

    LightsState lights;
    lights.preset = field("status_lights_preset");
    lights.color = field("status_lights_color");
    // All three pass or none is taken over: a good preset with brightness "1.2" leaves the lights
    // unknown. The checks fill a local copy, so a half-read one does not reach the result.
    if(one_of(lights.preset, kPresets) && is_color(lights.color) &&
        parse_brightness(field("status_lights_brightness"), &lights.brightness)) {
        lights.known = true;
        state.lights = lights;
    }

    const std::string matter_switch = field("matter_switch");
    MatterState matter;
    if((matter_switch == "on" || matter_switch == "off") && parse_count(field("matter_fabrics"), &matter.fabrics)) {
        matter.known = true;
        matter.on = matter_switch == "on";
        state.matter = matter;
    }
    return state;
}

std::string board_state_json(const BoardState& s) {
    // Every text below is one of a fixed set, checked hex, digits or an address: nothing needs
    // escaping.
    std::string lights = "null";
    if(s.coproc.lights.known) {
        char text[96];
        // Values that passed the parser fit: "rainbow" at brightness 1 gives 56 characters of the
        // 96.
        std::snprintf(text, sizeof(text), "{\"preset\":\"%s\",\"color\":\"%s\",\"brightness\":%.3f}",
            s.coproc.lights.preset.c_str(), s.coproc.lights.color.c_str(), s.coproc.lights.brightness);
        lights = text;
    }
    std::string matter = "null";
    if(s.coproc.matter.known) {
        matter = std::string("{\"switch\":\"") + (s.coproc.matter.on ? "on" : "off") +
                 "\",\"fabrics\":" + std::to_string(s.coproc.matter.fabrics) + "}";
    }
    char text[320];
    // JSON has no NaN or infinity, so a light value that is not finite is written as 0.0. A switch
    // position outside the list becomes an empty string.
    std::snprintf(text, sizeof(text),
        "{\"lux\":%.1f,\"front_visible\":%s,\"front_frames\":%llu,\"back_on\":%s,\"back_frames\":%llu,"
        "\"coprocessor\":%s,\"switch\":\"%s\",",
        std::isfinite(s.lux) ? s.lux : 0.0, flag(s.front_visible), static_cast<unsigned long long>(s.front_frames),
        flag(s.back_on), static_cast<unsigned long long>(s.back_frames), flag(s.coprocessor),
        one_of(s.coproc.switch_position, kPositions) ? s.coproc.switch_position.c_str() : "");
    std::string line = text;
    line += "\"status_lights\":" + lights + ",\"matter\":" + matter;
    line += std::string(",\"speaker\":{\"playing\":") + flag(s.speaker.playing) + ",\"peak\":" + std::to_string(s.speaker.peak) + "}";
    line += ",\"http_api\":\"" + std::string(address_text(s.http_api)) + "\"}";
    return line;
}

}  // namespace board_page
