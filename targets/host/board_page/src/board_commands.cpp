/*
 * Turns one line of text into a BoardCommand or a reason for refusing it. Length and characters
 * are checked over the whole line first; then it is split at spaces into exactly two words, and
 * the first word picks the branch that checks the second. A light value stays a number, while the
 * other requests are written anew from the checked words or the parsed number. On refusal the
 * command is left as it was.
 */
#include "board_page/board_commands.h"

#include <array>
#include <charconv>
#include <cmath>
#include <vector>

namespace board_page {

namespace {

constexpr size_t kMaxLine = 64;
constexpr double kMaxLux = 100000;
constexpr long kMaxWheelStep = 10;
constexpr std::array<std::string_view, 3> kButtons = {"ok", "back", "start"};
constexpr std::array<std::string_view, 3> kButtonVerbs = {"press", "release", "click"};
constexpr std::array<std::string_view, 5> kPositions = {"dova", "status", "off", "apps", "settings"};

// The words are views into `text` and last only as long as it does. Runs of spaces count as one
// gap: "  lux   5 " gives "lux" and "5".
std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> out;
    size_t at = 0;
    while(at < text.size()) {
        while(at < text.size() && text[at] == ' ') at++;
        const size_t start = at;
        while(at < text.size() && text[at] != ' ') at++;
        if(at > start) out.push_back(text.substr(start, at - start));
    }
    return out;
}

template <size_t N>
bool one_of(std::string_view word, const std::array<std::string_view, N>& choices) {
    for(std::string_view choice : choices) {
        if(word == choice) return true;
    }
    return false;
}

bool fail(std::string* error, const char* why) {
    if(error) *error = why;
    return false;
}

}  // namespace

bool board_command_parse(std::string_view text, BoardCommand* command, std::string* error) {
    if(text.size() > kMaxLine) return fail(error, "line too long");
    for(const char c : text) {
        // Works whether char is signed or not: a byte from 0x80 up is either negative, so below
        // 0x20, or above 0x7E. Tabs are refused here too, so words() need only split at spaces.
        if(c < 0x20 || c > 0x7E) return fail(error, "unexpected character");
    }
    const std::vector<std::string_view> w = words(text);
    if(w.size() != 2) return fail(error, "expected a request and one value");
    if(w[0] == "lux") {
        double lux = 0;
        const auto [end, ec] = std::from_chars(w[1].data(), w[1].data() + w[1].size(), lux);
        // from_chars accepts "nan", for which both range comparisons are false, so isfinite is
        // what refuses it. Comparing `end` refuses trailing text such as "5x".
        if(ec != std::errc() || end != w[1].data() + w[1].size() || !std::isfinite(lux) || lux < 0 || lux > kMaxLux) {
            return fail(error, "lux must be a number from 0 to 100000");
        }
        *command = BoardCommand{BoardCommandKind::Lux, lux, {}};
        return true;
    }
    if(one_of(w[0], kButtonVerbs)) {
        if(!one_of(w[1], kButtons)) return fail(error, "unknown button");
        *command = BoardCommand{BoardCommandKind::Coprocessor, 0, std::string(w[0]) + " " + std::string(w[1])};
        return true;
    }
    if(w[0] == "wheel") {
        long step = 0;
        // "007" parses to 7 and goes out as "wheel 7"; "+3" is refused, since from_chars takes no
        // plus sign.
        const auto [end, ec] = std::from_chars(w[1].data(), w[1].data() + w[1].size(), step);
        if(ec != std::errc() || end != w[1].data() + w[1].size() || step == 0 || step < -kMaxWheelStep ||
            step > kMaxWheelStep) {
            return fail(error, "wheel step must be -10 .. 10 and not 0");
        }
        *command = BoardCommand{BoardCommandKind::Coprocessor, 0, "wheel " + std::to_string(step)};
        return true;
    }
    if(w[0] == "switch") {
        if(!one_of(w[1], kPositions)) return fail(error, "unknown switch position");
        *command = BoardCommand{BoardCommandKind::Coprocessor, 0, "switch " + std::string(w[1])};
        return true;
    }
    return fail(error, "unknown request");
}

}  // namespace board_page
