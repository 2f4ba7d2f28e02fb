#pragma once
// The GPIO and external-interrupt model: every pin of ports A to I as a line with a level, a mode,
// an edge trigger, a time-stamped edge history and external drivers (the other chips).
//
// Levels: a push-pull output sets its line. Otherwise the line is wired-AND: it is low while the
// pin drives it low as an open-drain output or an external driver pulls it low; else high when
// an external driver drives it high or a pull-up (the pin's or the board's) holds it; else low
// with a pull-down; a floating line keeps its last level.
//
// External interrupts follow the microcontroller: EXTI line n serves pin n of one port at a time
// (the port whose pin was last configured with an edge trigger), and a matching edge sets the
// line's pending bit and raises its interrupt.

#include "host_models/serial_port.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace host_models {

enum class GpioMode : uint8_t { Analog, Input, OutputPushPull, OutputOpenDrain };
enum class GpioPull : uint8_t { None, Up, Down };
enum class GpioEdge : uint8_t { None, Rising, Falling, Both };
enum class GpioDrive : uint8_t { Released, Low, High };

inline constexpr uint32_t kGpioPorts = 9;  // A .. I
inline constexpr uint32_t kGpioLines = kGpioPorts * 16;

constexpr uint32_t gpio_line(uint32_t port, uint32_t pin) {
    return port * 16 + pin;
}

struct GpioEdgeRecord {
    uint64_t time_us;  // simulation clock
    bool level;        // the level after the edge
};

// Told when the microcontroller's own drive on a line (true = high or released) or the line's
// level changed through it.
using GpioObserver = void (*)(uint32_t line, bool released, bool level, void* context);

class GpioModel {
public:
    static constexpr size_t kHistory = 64;

    // `exti_irq_base` is the interrupt of EXTI line 0; line n raises exti_irq_base + n.
    GpioModel(uint32_t exti_irq_base, IrqRaiser raiser);
    GpioModel(const GpioModel&) = delete;
    GpioModel& operator=(const GpioModel&) = delete;

    // ---- the board ----
    void set_name(uint32_t line, std::string name);
    std::string name(uint32_t line) const;
    // Finds a line by its board name; false when unknown.
    bool find(const std::string& name, uint32_t* line) const;
    void set_board_pull(uint32_t line, GpioPull pull);
    void set_observer(uint32_t line, GpioObserver observer, void* context);

    // ---- the microcontroller (the HAL) ----
    void configure(uint32_t line, GpioMode mode, GpioPull pull, GpioEdge edge);
    void write(uint32_t line, bool level);
    bool read(uint32_t line) const;
    // The interrupt handler of EXTI `exti`: true when its pending bit was set (and clears it).
    bool take_pending(uint32_t exti);

    // ---- the other chips ----
    void drive_external(uint32_t line, GpioDrive drive);

    // ---- observation ----
    std::vector<GpioEdgeRecord> history(uint32_t line) const;
    uint64_t edges(uint32_t line, bool falling) const;
    GpioMode mode(uint32_t line) const;
    bool own_drive_released(uint32_t line) const;

private:
    struct Line {
        std::string name;
        GpioMode mode = GpioMode::Analog;
        GpioPull pull = GpioPull::None;
        GpioPull board_pull = GpioPull::None;
        GpioEdge edge = GpioEdge::None;
        GpioDrive external = GpioDrive::Released;
        bool output = false;
        bool level = false;
        std::array<GpioEdgeRecord, kHistory> history{};
        size_t history_next = 0;
        uint64_t rising = 0;
        uint64_t falling = 0;
        GpioObserver observer = nullptr;
        void* observer_context = nullptr;
    };

    static bool own_released(const Line& line);
    bool compute_level(const Line& line) const;
    void update_locked(uint32_t index);
    void notify_observer(uint32_t index, bool released_before, bool level_before);

    const uint32_t exti_irq_base_;
    const IrqRaiser raiser_;
    mutable std::mutex mutex_;
    std::mutex observer_mutex_;  // keeps observer calls in order
    std::array<Line, kGpioLines> lines_{};
    std::array<int32_t, 16> exti_port_{};
    std::array<bool, 16> exti_pending_{};
};

}  // namespace host_models
