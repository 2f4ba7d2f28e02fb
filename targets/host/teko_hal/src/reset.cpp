#include "teko_hal/host_board.h"

#include <linux/close_range.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <vector>

namespace {

constexpr int kMaxKept = 4;
std::atomic<int> g_kept[kMaxKept] = {-1, -1, -1, -1};

// Marks every descriptor above the standard three close-on-exec, but the console's and the kept
// ones: whatever a library opened without the flag (sockets, above all) would otherwise hold its
// address in the new image.
void close_all_on_exec() {
    const HostBoardConfig& config = host_board_config();
    std::vector<int> keep = {config.console_fd, config.console_in_fd};
    for(const std::atomic<int>& fd : g_kept) keep.push_back(fd.load());
    std::sort(keep.begin(), keep.end());
    unsigned first = 3;
    for(int fd : keep) {
        if(fd < static_cast<int>(first)) continue;
        if(static_cast<unsigned>(fd) > first) ::close_range(first, static_cast<unsigned>(fd) - 1, CLOSE_RANGE_CLOEXEC);
        first = static_cast<unsigned>(fd) + 1;
    }
    ::close_range(first, UINT_MAX, CLOSE_RANGE_CLOEXEC);
}

}  // namespace

void host_board_keep_across_reset(int fd) {
    for(std::atomic<int>& slot : g_kept) {
        int free_slot = -1;
        if(slot.compare_exchange_strong(free_slot, fd)) return;
    }
}

void host_board_reset(void) {
    const HostBoardConfig& config = host_board_config();
    if(config.reset_handler) {
        config.reset_handler();
        for(;;) pause();
    }
    std::vector<char*> argv;
    for(const std::string& arg : config.argv) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    close_all_on_exec();
    execv("/proc/self/exe", argv.data());
    _exit(kHostExitHalted);
}
