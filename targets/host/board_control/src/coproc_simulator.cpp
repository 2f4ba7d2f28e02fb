/*
 * Runs the co-processor server on its own thread between start() and stop(). impl_ doubles as the
 * state: it is set only once the server has started, and running() reports its presence. An
 * eventfd carries the stop request to the server's loop.
 */
#include "board_control/coproc_simulator.h"

#include "coprocessor/log.h"
#include "coprocessor/server.h"
#include "teko/core/memmgr.h"

#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <thread>

namespace board_control {

struct CoprocSimulator::Impl {
    coproc::NullLogger log;
    int stop_fd = -1;
    std::unique_ptr<coproc::Server> server;
    std::thread thread;
};

CoprocSimulator::CoprocSimulator(std::string folder, int boot_ms)
    : folder_(std::move(folder))
    , socket_path_(folder_ + "/coproc.sock")
    , control_path_(folder_ + "/coproc.sock.ctl")
    , boot_ms_(boot_ms) {
}

CoprocSimulator::~CoprocSimulator() {
    // Needed before the members go: destroying a joinable std::thread terminates the process.
    stop();
}

bool CoprocSimulator::start() {
    if(impl_) return true;
    // The simulator stands for another chip: its memory is not the firmware's.
    MemmgrHostAllocScope scope;
    ::mkdir(folder_.c_str(), 0755);
    auto impl = std::make_unique<Impl>();
    impl->stop_fd = ::eventfd(0, EFD_CLOEXEC);
    if(impl->stop_fd < 0) return false;
    coproc::ServerOptions options;
    options.wire_path = socket_path_;
    options.control_path = control_path_;
    options.state_dir = folder_ + "/coproc-state";
    options.boot_ms = boot_ms_;
    options.stop_fd = impl->stop_fd;
    impl->server = std::make_unique<coproc::Server>(options, impl->log);
    if(!impl->server->start()) {
        ::close(impl->stop_fd);
        return false;
    }
    // impl is moved into impl_ below, but the object keeps its address, so the thread's raw
    // pointer stays valid until stop() joins it.
    Impl* raw = impl.get();
    impl->thread = std::thread([raw] { raw->server->run(); });
    impl_ = std::move(impl);
    return true;
}

void CoprocSimulator::stop() {
    if(!impl_) return;
    MemmgrHostAllocScope scope;
    const uint64_t one = 1;
    // Wakes the loop through its stop descriptor; without it the join would wait on a loop nobody
    // had asked to end.
    [[maybe_unused]] const ssize_t n = ::write(impl_->stop_fd, &one, sizeof(one));
    // Join before the server and the descriptor go, because the loop uses both.
    impl_->thread.join();
    impl_->server.reset();
    ::close(impl_->stop_fd);
    impl_.reset();
}

bool CoprocSimulator::running() const {
    return impl_ != nullptr;
}

}  // namespace board_control
