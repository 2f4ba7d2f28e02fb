// Boots the firmware in this process, waits for "Startup complete" and a settling second, then
// prints the heap figures: the heap high-water mark after boot.

#include "host_testing/firmware_runner.h"
#include "teko/core/memmgr.h"

#include <unistd.h>

#include <cstdio>
#include <thread>

using namespace std::chrono_literals;

int main() {
    FirmwareRunner runner;
    runner.boot();
    if(runner.wait_for_console("Startup complete", 30s) == std::string::npos) {
        std::fprintf(stderr, "the firmware did not finish starting:\n%s\n", runner.console().c_str());
        _exit(1);
    }
    std::this_thread::sleep_for(1s);
    const size_t total = memmgr_get_total_heap();
    const size_t free_now = memmgr_get_free_heap();
    const size_t minimum = memmgr_get_minimum_free_heap();
    std::printf("heap total:       %zu bytes\n", total);
    std::printf("heap in use:      %zu bytes\n", total - free_now);
    std::printf("heap high water:  %zu bytes (minimum free %zu)\n", total - minimum, minimum);
    std::printf("largest free:     %zu bytes\n", memmgr_heap_get_max_free_block());
    std::printf("pool free:        %zu bytes\n", memmgr_pool_get_free());
    std::fflush(stdout);
    _exit(0);
}
