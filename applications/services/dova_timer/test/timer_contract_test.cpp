// Values no caller can produce stop the system.

#include "../src/dova_timer_i.h"

#include <gtest/gtest.h>

namespace {

TEST(DovaTimerContractDeathTest, UnknownMessageTypeStops) {
    EXPECT_DEATH(
        {
            DovaTimer timer{};
            DovaTimerMessage message{};
            message.type = DovaTimerMessageTypeMax;
            dova_timer_handle_message(&timer, &message);
        },
        "");
}

} // namespace
