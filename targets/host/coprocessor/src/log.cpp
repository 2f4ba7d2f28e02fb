/*
 * Formats printf-style messages into a fixed buffer and prints them to stderr with a monotonic
 * time, a level letter and the tag.
 */
#include "coprocessor/log.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>

namespace coproc {

void logf(Logger& log, LogLevel level, std::string_view tag, const char* fmt, ...) {
    // Tested first so that a disabled level costs no formatting.
    if (!log.enabled(level)) return;
    char text[512];
    va_list args;
    va_start(args, fmt);
    const int n = std::vsnprintf(text, sizeof(text), fmt, args);
    va_end(args);
    if (n < 0) return;
    // vsnprintf returns the length the whole text needs. For 700 characters n is 700, but the
    // buffer holds 511 and the end is cut off.
    log.write(level, tag, std::string_view(text, std::min(static_cast<size_t>(n), sizeof(text) - 1)));
}

void StderrLogger::write(LogLevel level, std::string_view tag, std::string_view text) {
    if (!enabled(level)) return;
    // Indexed by the level's numeric value, so the order must match LogLevel.
    static constexpr char kLetters[] = {'E', 'W', 'I', 'D'};
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
    std::fprintf(stderr, "%lld.%03lld %c [%.*s] %.*s\n", static_cast<long long>(ms / 1000),
                 static_cast<long long>(ms % 1000), kLetters[static_cast<int>(level)],
                 static_cast<int>(tag.size()), tag.data(), static_cast<int>(text.size()), text.data());
}

}  // namespace coproc
