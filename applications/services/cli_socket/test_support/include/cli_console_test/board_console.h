#pragma once
// One firmware boot for a whole test program, with its TCP console on a free loopback port and
// its serial console on a pseudo-terminal.

#include "cli_console_test/console_client.h"

#include "host_testing/firmware_runner.h"
#include "teko_hal/host_card.h"

#include <gtest/gtest.h>

#include <pty.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>

namespace console_test {

inline const std::string kPrompt = "\r\n>: ";

class BoardConsole {
public:
    static BoardConsole& get() {
        static BoardConsole* board = new BoardConsole();
        return *board;
    }
    uint16_t port() const {
        return port_;
    }
    FirmwareRunner& runner() {
        return *runner_;
    }
    int serial() const {
        return pty_master_;
    }
    // A path on the card's main volume as a host file.
    std::string ext_path(const std::string& path) const {
        return runner_->state_dir() + "/card/ext" + path;
    }
    // A console session past its greeting. Sessions of earlier tests may still be ending, so a
    // refusal for too many sessions is tried again for a while.
    std::unique_ptr<ConsoleClient> open(const char* from = "127.0.0.1") {
        std::unique_ptr<ConsoleClient> client;
        std::string greeting;
        for(int attempt = 0; attempt < 100; attempt++) {
            client = std::make_unique<ConsoleClient>(port_, from);
            greeting = client->read_until(">: ");
            if(greeting.find("Too many console sessions") == std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_TRUE(client->connected());
        EXPECT_NE(greeting.find("Firmware version: "), std::string::npos)
            << testing::PrintToString(greeting);
        return client;
    }

private:
    BoardConsole() {
        port_ = free_port();
        int slave = -1;
        if(::openpty(&pty_master_, &slave, nullptr, nullptr, nullptr) != 0) std::abort();
        runner_ = std::make_unique<FirmwareRunner>([this, slave](HostBoardConfig& config) {
            config.tcp_console = "127.0.0.1:" + std::to_string(port_);
            config.console_in_fd = slave;
            // A card with its two volumes, as the run command gives a new board.
            host_board_configure(config);
            if(!host_card_create_default()) std::abort();
        });
        runner_->boot();
        const auto started = runner_->wait_for_console("[CliSocketServer] \033[0mStarted", std::chrono::seconds(20));
        if(started == std::string::npos) ADD_FAILURE() << runner_->console();
        // The card's first-boot set-up, if any, is done.
        runner_->wait_for_console("Startup complete", std::chrono::seconds(20));
    }

    uint16_t port_ = 0;
    int pty_master_ = -1;
    std::unique_ptr<FirmwareRunner> runner_;
};

// Runs one command line and returns what it printed: without the echo and the next prompt (the
// shell's, or a nested console's).
inline std::string run(ConsoleClient& client, const std::string& line,
    std::chrono::milliseconds timeout = std::chrono::seconds(10), const std::string& prompt = kPrompt) {
    client.type(line + "\r");
    std::string out = client.read_until(prompt, timeout);
    const std::string echo = line + "\r\n";
    if(out.rfind(echo, 0) == 0) out.erase(0, echo.size());
    if(out.size() >= prompt.size() && out.compare(out.size() - prompt.size(), prompt.size(), prompt) == 0) {
        out.erase(out.size() - prompt.size());
    }
    return out;
}

inline size_t thread_count(ConsoleClient& client) {
    const std::string screen = run(client, "top 0");
    std::smatch match;
    if(!std::regex_search(screen, match, std::regex("Threads: (\\d+),"))) return 0;
    return std::stoul(match[1]);
}

}  // namespace console_test
