// Strict number and word parsing for control requests and state values.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace coproc {

// A decimal integer within [min, max], the whole text and nothing else.
inline std::optional<int64_t> parse_int(std::string_view text, int64_t min, int64_t max) {
    int64_t value = 0;
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    if (begin != end && *begin == '+') ++begin;
    const auto r = std::from_chars(begin, end, value);
    if (text.empty() || r.ec != std::errc() || r.ptr != end || value < min || value > max) return std::nullopt;
    return value;
}

inline std::optional<bool> parse_on_off(std::string_view text) {
    if (text == "on" || text == "1") return true;
    if (text == "off" || text == "0") return false;
    return std::nullopt;
}

// Splits on blanks and tabs; at most `limit` words (the rest is dropped and
// reported by returning false in `complete`).
inline std::vector<std::string_view> split_words(std::string_view line, size_t limit, bool* complete = nullptr) {
    std::vector<std::string_view> words;
    size_t pos = 0;
    if (complete) *complete = true;
    while (pos < line.size()) {
        while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
        if (pos >= line.size()) break;
        size_t end = pos;
        while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
        if (words.size() == limit) {
            if (complete) *complete = false;
            break;
        }
        words.push_back(line.substr(pos, end - pos));
        pos = end;
    }
    return words;
}

}  // namespace coproc
