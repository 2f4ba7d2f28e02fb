#pragma once
// Boots the whole firmware inside a test process: a fresh board state folder, the console
// captured, the firmware's main on a thread of its own. One boot per process (the firmware's
// records and heap are process-wide).

#include "teko_hal/host_board.h"

#include <chrono>
#include <functional>
#include <string>

class FirmwareRunner {
public:
    // `adjust` may change the board settings before the boot (state folder, heap size ...).
    explicit FirmwareRunner(std::function<void(HostBoardConfig&)> adjust = nullptr);
    ~FirmwareRunner();
    FirmwareRunner(const FirmwareRunner&) = delete;
    FirmwareRunner& operator=(const FirmwareRunner&) = delete;

    void boot();
    // Waits until the console shows `text` (searching from `from`); returns its position or npos.
    size_t wait_for_console(const std::string& text, std::chrono::milliseconds timeout, size_t from = 0);
    std::string console() const;
    const std::string& state_dir() const;

private:
    struct Impl;
    Impl* impl_;
};
