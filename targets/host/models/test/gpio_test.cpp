// The GPIO model: wired-AND levels, edge interrupts by EXTI line, observers and edge history.

#include "host_models/gpio.h"

#include <gtest/gtest.h>

#include <vector>

namespace host_models {
namespace {

std::vector<uint32_t> g_irqs;
void record_irq(uint32_t irq) {
    g_irqs.push_back(irq);
}

class GpioTest : public ::testing::Test {
protected:
    GpioTest()
        : gpio(50, record_irq) {
        g_irqs.clear();
        gpio.set_board_pull(kPa0, GpioPull::Up);
    }
    static constexpr uint32_t kPa0 = gpio_line(0, 0);
    GpioModel gpio;
};

TEST_F(GpioTest, OpenDrainLineIsWiredAnd) {
    struct Case {
        bool own_low;
        GpioDrive external;
        bool level;
    };
    const Case cases[] = {
        {false, GpioDrive::Released, true},
        {true, GpioDrive::Released, false},
        {false, GpioDrive::Low, false},
        {true, GpioDrive::Low, false},
    };
    gpio.configure(kPa0, GpioMode::OutputOpenDrain, GpioPull::None, GpioEdge::None);
    for(const Case& c : cases) {
        gpio.write(kPa0, !c.own_low);
        gpio.drive_external(kPa0, c.external);
        EXPECT_EQ(gpio.read(kPa0), c.level) << c.own_low << " " << static_cast<int>(c.external);
    }
}

TEST_F(GpioTest, FallingEdgeRaisesTheLinesInterrupt) {
    gpio.configure(kPa0, GpioMode::Input, GpioPull::None, GpioEdge::Falling);
    gpio.drive_external(kPa0, GpioDrive::Low);
    ASSERT_EQ(g_irqs, std::vector<uint32_t>{50});
    EXPECT_TRUE(gpio.take_pending(0));
    EXPECT_FALSE(gpio.take_pending(0));
    gpio.drive_external(kPa0, GpioDrive::Released);  // rising: not armed
    EXPECT_EQ(g_irqs.size(), 1u);
    EXPECT_EQ(gpio.edges(kPa0, true), 1u);
    const auto history = gpio.history(kPa0);
    ASSERT_GE(history.size(), 2u);
    EXPECT_FALSE(history[history.size() - 2].level);
    EXPECT_TRUE(history.back().level);
    EXPECT_LE(history[history.size() - 2].time_us, history.back().time_us);
}

TEST_F(GpioTest, ExtiLineServesOnePortAtATime) {
    const uint32_t pb0 = gpio_line(1, 0);
    gpio.configure(kPa0, GpioMode::Input, GpioPull::None, GpioEdge::Falling);
    gpio.configure(pb0, GpioMode::Input, GpioPull::Up, GpioEdge::Falling);  // takes EXTI0 over
    gpio.drive_external(kPa0, GpioDrive::Low);
    EXPECT_TRUE(g_irqs.empty());
    gpio.drive_external(pb0, GpioDrive::Low);
    EXPECT_EQ(g_irqs, std::vector<uint32_t>{50});
}

struct Seen {
    uint32_t line;
    bool released;
    bool level;
};
std::vector<Seen> g_seen;

TEST_F(GpioTest, ObserverSeesTheOwnDrive) {
    g_seen.clear();
    gpio.set_observer(kPa0, [](uint32_t line, bool released, bool level, void*) { g_seen.push_back({line, released, level}); },
        nullptr);
    gpio.drive_external(kPa0, GpioDrive::Low);  // the other side: not ours to report
    EXPECT_TRUE(g_seen.empty());
    gpio.drive_external(kPa0, GpioDrive::Released);
    gpio.configure(kPa0, GpioMode::OutputOpenDrain, GpioPull::None, GpioEdge::None);  // output 0: pulls low
    gpio.write(kPa0, true);
    ASSERT_EQ(g_seen.size(), 2u);
    EXPECT_FALSE(g_seen[0].released);
    EXPECT_FALSE(g_seen[0].level);
    EXPECT_TRUE(g_seen[1].released);
    EXPECT_TRUE(g_seen[1].level);
}

TEST_F(GpioTest, PushPullOutputSetsTheLevel) {
    const uint32_t line = gpio_line(2, 5);
    gpio.set_name(line, "en_audio");
    uint32_t found = 0;
    ASSERT_TRUE(gpio.find("en_audio", &found));
    EXPECT_EQ(found, line);
    gpio.configure(line, GpioMode::OutputPushPull, GpioPull::None, GpioEdge::None);
    gpio.write(line, true);
    EXPECT_TRUE(gpio.read(line));
    gpio.write(line, false);
    EXPECT_FALSE(gpio.read(line));
    EXPECT_FALSE(gpio.find("nothing", &found));
}

}  // namespace
}  // namespace host_models
