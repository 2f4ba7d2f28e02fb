/*
 * Answers identity queries from two sources: the version record of the build and the host board
 * configuration. The BLE address is computed from the configured unique id, so the same id gives
 * the same address on every run. The info listing goes through the other getters and passes their
 * values to a callback as text.
 */
#include "teko_hal/version.h"

#include "teko_hal/host_board.h"

#include <cstdio>

const Version* teko_hal_version_get_firmware_version(void) {
    return version_get();
}

const char* teko_hal_version_get_uid_string(void) {
    return host_board_config().unique_id.c_str();
}

uint8_t teko_hal_version_get_hw_target(void) {
    return host_board_config().hardware_target;
}

void teko_hal_version_get_ble_mac(uint8_t mac[6]) {
    // Derived from the unique id, with the locally administered bit set.
    const std::string& uid = host_board_config().unique_id;
    // 32-bit FNV-1a, wrapping modulo 2^32. A final hash of 0x12345678 gives the address
    // 02:D0:12:34:56:78.
    uint32_t hash = 2166136261u;
    for(char c : uid) hash = (hash ^ static_cast<uint8_t>(c)) * 16777619u;
    mac[0] = 0x02;
    mac[1] = 0xD0;
    mac[2] = static_cast<uint8_t>(hash >> 24);
    mac[3] = static_cast<uint8_t>(hash >> 16);
    mac[4] = static_cast<uint8_t>(hash >> 8);
    mac[5] = static_cast<uint8_t>(hash);
}

void teko_hal_version_info(TekoHalVersionInfoCallback callback, void* context) {
    // The target is a uint8_t, so at most three digits and the terminator are written.
    char target[8];
    std::snprintf(target, sizeof(target), "%u", teko_hal_version_get_hw_target());
    const Version* version = teko_hal_version_get_firmware_version();
    callback("u5_hardware_uid", teko_hal_version_get_uid_string(), false, context);
    callback("u5_firmware_target", target, false, context);
    callback("u5_firmware_commit", version_get_githash(version), false, context);
    callback("u5_firmware_branch", version_get_gitbranch(version), false, context);
    callback("u5_firmware_version", version_get_version(version), false, context);
    // Only this call passes true, marking the last entry.
    callback("u5_firmware_build_date", version_get_builddate(version), true, context);
}
