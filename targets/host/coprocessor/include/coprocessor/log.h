// Log sink of the simulator. Lines carry a level and the module's tag.
#pragma once

#include <cstdint>
#include <string_view>

namespace coproc {

enum class LogLevel : uint8_t { Error, Warn, Info, Debug };

class Logger {
public:
    virtual ~Logger() = default;
    virtual void write(LogLevel level, std::string_view tag, std::string_view text) = 0;
    virtual bool enabled(LogLevel level) const = 0;
};

// printf-style helper; formats only when the level is enabled.
void logf(Logger& log, LogLevel level, std::string_view tag, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));

class NullLogger final : public Logger {
public:
    void write(LogLevel, std::string_view, std::string_view) override {}
    bool enabled(LogLevel) const override { return false; }
};

// "<seconds.millis> <level letter> [tag] text" on stderr.
class StderrLogger final : public Logger {
public:
    explicit StderrLogger(LogLevel max_level) : max_level_(max_level) {}
    void write(LogLevel level, std::string_view tag, std::string_view text) override;
    bool enabled(LogLevel level) const override { return level <= max_level_; }

private:
    LogLevel max_level_;
};

}  // namespace coproc
