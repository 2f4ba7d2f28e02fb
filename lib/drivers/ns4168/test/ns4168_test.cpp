// The amplifier's control line as the board's GPIO model records it.

#include "ns4168/ns4168.h"

#include "board_control/board_control.h"
#include "teko/core/kernel.h"
#include "teko_hal/gpio.h"

#include <gtest/gtest.h>

namespace {

struct Edges {
    size_t rising = 0;
    size_t falling = 0;
    bool last_level = false;
};

// The model's history keeps growing, so callers note its size before an action and pass it here to
// count only newer edges. With no new edges last_level stays false.
Edges edges_since(size_t from) {
    const auto history = board_control::gpio_edges("audio_ctrl");
    Edges edges;
    for(size_t i = from; i < history.size(); i++) {
        if(history[i].level) edges.rising++;
        else edges.falling++;
        edges.last_level = history[i].level;
    }
    return edges;
}

TEST(Ns4168, ModeIsTheNumberOfRisingEdges) {
    struct Case {
        Ns4168Mode mode;
        size_t rising;
    };
    ns4168_init(&gpio_audio_ctrl);
    EXPECT_FALSE(teko_hal_gpio_read(&gpio_audio_ctrl));
    for(const Case& c : {Case{Ns4168ModeMix, 4}, Case{Ns4168ModeRight, 1}, Case{Ns4168ModeLeft, 2}}) {
        const size_t before = board_control::gpio_edges("audio_ctrl").size();
        ns4168_enable(&gpio_audio_ctrl, c.mode);
        const Edges edges = edges_since(before);
        EXPECT_EQ(edges.rising, c.rising) << c.mode;
        // The line is already low when enable starts, so its first low write adds no edge: mode 4
        // gives four rises and three falls.
        EXPECT_EQ(edges.falling, c.rising - 1) << c.mode;
        EXPECT_TRUE(edges.last_level);
        ns4168_disable(&gpio_audio_ctrl);
        EXPECT_FALSE(teko_hal_gpio_read(&gpio_audio_ctrl));
    }
}

TEST(Ns4168, EnableWaitsForTheAmplifierToSettle) {
    ns4168_init(&gpio_audio_ctrl);
    const uint32_t before = teko_get_tick();
    ns4168_enable(&gpio_audio_ctrl, Ns4168ModeMix);
    // The unsigned difference stays right even if the tick counter wraps between the two reads.
    EXPECT_GE(teko_get_tick() - before, kNs4168SettleMs);
    ns4168_disable(&gpio_audio_ctrl);
}

// 5 is one past the highest mode. The range check comes before any write to the pin, so no
// initialisation is needed here.
TEST(Ns4168DeathTest, ModeOutsideTheTableStops) {
    EXPECT_EXIT(ns4168_enable(&gpio_audio_ctrl, static_cast<Ns4168Mode>(5)), testing::ExitedWithCode(11), "");
}

}  // namespace
