#include "teko_hal/host_board.h"

#include <unistd.h>

#include <vector>

void host_board_reset(void) {
    const HostBoardConfig& config = host_board_config();
    if(config.reset_handler) {
        config.reset_handler();
        for(;;) pause();
    }
    std::vector<char*> argv;
    for(const std::string& arg : config.argv) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv("/proc/self/exe", argv.data());
    _exit(kHostExitHalted);
}
