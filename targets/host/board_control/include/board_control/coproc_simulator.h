#pragma once
// The co-processor simulator run on a thread of the test's own process, with its sockets and
// state in a folder of its own. The firmware side reaches it over the real board wire.

#include <memory>
#include <string>

namespace board_control {

class CoprocSimulator {
public:
    // `folder` holds the sockets and the simulator's state; created if missing.
    explicit CoprocSimulator(std::string folder, int boot_ms = 20);
    ~CoprocSimulator();
    CoprocSimulator(const CoprocSimulator&) = delete;
    CoprocSimulator& operator=(const CoprocSimulator&) = delete;

    bool start();
    // Stops the loop; the sockets are removed (a connected firmware sees the wire drop).
    void stop();
    bool running() const;

    const std::string& socket_path() const { return socket_path_; }
    const std::string& control_path() const { return control_path_; }

private:
    struct Impl;
    std::string folder_;
    std::string socket_path_;
    std::string control_path_;
    int boot_ms_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace board_control
