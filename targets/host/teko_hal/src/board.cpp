/*
 * Keeps one process-wide board configuration and derives state paths and listen addresses from it.
 * Writer and readers share the same object without a lock, so it has to be set before other
 * threads read it.
 */
#include "teko_hal/host_board.h"

#include <cstdlib>
#include <cstring>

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

// An empty state_dir gives an empty path, which tells the caller that this board keeps no state.
std::string host_board_state_path(const char* name) {
    const HostBoardConfig& config = host_board_config();
    if(config.state_dir.empty()) return {};
    return config.state_dir + "/" + name;
}

bool host_board_listen_address(const std::string& setting, char* host, size_t host_size, uint16_t* port) {
    // The last colon splits off the port, so "[::1]:8080" yields host "::1" and port 8080. The
    // outputs are written once all checks have passed.
    const size_t colon = setting.rfind(':');
    if(colon == std::string::npos || colon == 0) return false;
    std::string address = setting.substr(0, colon);
    if(address.size() >= 2 && address.front() == '[' && address.back() == ']') address = address.substr(1, address.size() - 2);
    const char* digits = setting.c_str() + colon + 1;
    char* end = nullptr;
    const unsigned long number = std::strtoul(digits, &end, 10);
    if(end == digits || *end != '\0' || number > 65535 || address.size() + 1 > host_size) return false;
    std::memcpy(host, address.c_str(), address.size() + 1);
    *port = static_cast<uint16_t>(number);
    return true;
}
