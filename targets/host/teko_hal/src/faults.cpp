// Processor faults of the host process become crash reports, as the device's fault handlers do.

#include "teko/core/check.h"
#include "teko_hal/host_board.h"

#include <csignal>
#include <cstring>

namespace {

void on_fault(int signal) {
    switch(signal) {
    case SIGABRT:
        teko_crash("AbortHandler");
    case SIGFPE:
    case SIGILL:
        teko_crash("UsageFault");
    default:
        teko_crash("HardFault");
    }
}

void install(int signal) {
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = on_fault;
    action.sa_flags = SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

}  // namespace

void host_board_install_fault_handlers(void) {
#ifndef DOVA_SANITIZE
    // Under the sanitizers, their own reports of bad accesses are more useful.
    install(SIGSEGV);
    install(SIGBUS);
#endif
    install(SIGFPE);
    install(SIGILL);
    install(SIGABRT);
}
