#pragma once
// The whole firmware booted in the test's process with the co-processor simulator beside it and
// its TCP console on a free loopback port, for tests that drive both the console and the
// simulated chip's world.

#include "cli_console_test/console_client.h"

#include "host_testing/simulated_board.h"

namespace console_test {

class SimulatedBoard : public host_testing::SimulatedBoard {
public:
    SimulatedBoard()
        : host_testing::SimulatedBoard({.tcp_console = true}) {}
};

}  // namespace console_test
