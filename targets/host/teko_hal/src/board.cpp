#include "teko_hal/host_board.h"

namespace {

HostBoardConfig& config_storage() {
    static HostBoardConfig* config = new HostBoardConfig();
    return *config;
}

}  // namespace

void host_board_configure(const HostBoardConfig& config) {
    config_storage() = config;
}

const HostBoardConfig& host_board_config(void) {
    return config_storage();
}

std::string host_board_state_path(const char* name) {
    const HostBoardConfig& config = host_board_config();
    if(config.state_dir.empty()) return {};
    return config.state_dir + "/" + name;
}
