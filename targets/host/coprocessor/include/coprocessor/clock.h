// Time source of the simulator: the host's monotonic clock in the program,
// a hand-moved clock in tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <limits>

namespace coproc {

using Millis = int64_t;
inline constexpr Millis kNoDeadline = std::numeric_limits<Millis>::max();

class Clock {
public:
    virtual ~Clock() = default;
    virtual Millis now_ms() const = 0;
};

class SteadyClock final : public Clock {
public:
    Millis now_ms() const override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
};

class ManualClock final : public Clock {
public:
    Millis now_ms() const override { return now_; }
    void advance(Millis ms) { now_ += ms; }

private:
    Millis now_ = 1000;
};

}  // namespace coproc
