/*
 * Runs firmware_main on a background thread and gathers its console output, through a pipe, into
 * one growing string. boot() hands the pipe's write end to the board settings; the reader thread
 * appends under the mutex and wakes wait_for_console. Settings are fixed in the constructor,
 * before boot().
 */
#include "host_testing/firmware_runner.h"

#include "host_target/firmware.h"

#include <host_kernel/kernel.h>

#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

struct FirmwareRunner::Impl {
    HostBoardConfig config;
    int console_pipe[2] = {-1, -1};
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::string console;
    std::thread reader;
    std::thread firmware;
};

FirmwareRunner::FirmwareRunner(std::function<void(HostBoardConfig&)> adjust)
    : impl_(new Impl()) {
    char pattern[] = "/tmp/dova-board-XXXXXX";
    impl_->config.state_dir = mkdtemp(pattern);
    impl_->config.deterministic_random = true;
    // Test programs run side by side: the HTTP API listens only where a test asks it to.
    impl_->config.http_api = "";
    // Runs last, so the caller can override the folder, the fixed randomness and the disabled HTTP
    // API set above.
    if(adjust) adjust(impl_->config);
}

// The detached reader still locks the mutex and appends through its Impl pointer, so impl_ is
// deliberately not deleted here.
FirmwareRunner::~FirmwareRunner() {
    // The firmware never ends; the process does. Only the state folder is cleaned up.
    std::error_code ignored;
    std::filesystem::remove_all(impl_->config.state_dir, ignored);
    if(impl_->reader.joinable()) impl_->reader.detach();
    if(impl_->firmware.joinable()) impl_->firmware.detach();
}

void FirmwareRunner::boot() {
    if(pipe(impl_->console_pipe) != 0) std::abort();
    impl_->config.console_fd = impl_->console_pipe[1];
    host_board_configure(impl_->config);
    kernel_configure(kernel_default_config());
    // Started before the firmware so that the pipe is drained from the first byte; a full pipe
    // would block the writer. Captures the Impl pointer, not the runner, which may be gone first.
    impl_->reader = std::thread([impl = impl_] {
        char buffer[4096];
        ssize_t n;
        while((n = read(impl->console_pipe[0], buffer, sizeof(buffer))) > 0) {
            {
                std::lock_guard<std::mutex> lock(impl->mutex);
                impl->console.append(buffer, static_cast<size_t>(n));
            }
            impl->changed.notify_all();
        }
    });
    impl_->firmware = std::thread([] { firmware_main(); });
}

size_t FirmwareRunner::wait_for_console(const std::string& text, std::chrono::milliseconds timeout, size_t from) {
    std::unique_lock<std::mutex> lock(impl_->mutex);
    size_t found = std::string::npos;
    // The predicate is tested before sleeping, so text already captured returns at once; after a
    // timeout `found` is npos.
    impl_->changed.wait_for(lock, timeout, [&] {
        found = impl_->console.find(text, from);
        return found != std::string::npos;
    });
    return found;
}

std::string FirmwareRunner::console() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->console;
}

const std::string& FirmwareRunner::state_dir() const {
    return impl_->config.state_dir;
}
