#pragma once
// The one-time-programmable area of the microcontroller's flash: four consecutive regions of
// 128 bytes. An erased byte reads 0xFF; a byte can be programmed once and never erased (one
// programmed as 0xFF stays erased).

#include <cstddef>
#include <cstdint>

inline constexpr size_t kTekoHalFlashOtpRegionSize = 128;

typedef enum {
    TekoHalFlashOtpRegion1 = 0,
    TekoHalFlashOtpRegion2 = 1,
    TekoHalFlashOtpRegion3 = 2,
    TekoHalFlashOtpRegion4 = 3,
    TekoHalFlashOtpRegionCount = 4,
} TekoHalFlashOtpRegion;

// Copies the region's 128 bytes into `data`.
void teko_hal_flash_otp_read(TekoHalFlashOtpRegion region, uint8_t* data);
// Programs `size` bytes (1 to 128) at the start of the region. Fails, changing nothing, when one
// of the target bytes is already programmed or the area cannot be written.
bool teko_hal_flash_otp_program(TekoHalFlashOtpRegion region, const uint8_t* data, size_t size);
