#pragma once
// Version and identity of the microcontroller and its firmware.

#include "version/version.h"

#include <cstddef>
#include <cstdint>

const Version* teko_hal_version_get_firmware_version(void);
// The chip's unique id as text.
const char* teko_hal_version_get_uid_string(void);
uint8_t teko_hal_version_get_hw_target(void);
void teko_hal_version_get_ble_mac(uint8_t mac[6]);

// One line of the hardware-information report: keys are joined with "_".
typedef void (*TekoHalVersionInfoCallback)(const char* key, const char* value, bool last, void* context);
void teko_hal_version_info(TekoHalVersionInfoCallback callback, void* context);
