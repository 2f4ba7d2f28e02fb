// The one-time-programmable area, kept as a 512-byte file in the board state folder. A board that
// keeps no state has an erased area that cannot be programmed.

#include "teko_hal/flash.h"

#include "state_file.h"

#include "teko/core/check.h"

#include <algorithm>
#include <mutex>
#include <string>

namespace {

constexpr const char* kFile = "otp";
constexpr size_t kOtpSize = kTekoHalFlashOtpRegionSize * TekoHalFlashOtpRegionCount;
constexpr char kErased = static_cast<char>(0xFF);

std::mutex& otp_mutex() {
    static std::mutex* mutex = new std::mutex();
    return *mutex;
}

// The whole area; a missing or short file reads as erased past its end.
std::string load_locked() {
    std::string area = state_file_read(kFile).value_or(std::string());
    area.resize(kOtpSize, kErased);
    return area;
}

size_t region_offset(TekoHalFlashOtpRegion region) {
    teko_check(region < TekoHalFlashOtpRegionCount);
    return static_cast<size_t>(region) * kTekoHalFlashOtpRegionSize;
}

}  // namespace

void teko_hal_flash_otp_read(TekoHalFlashOtpRegion region, uint8_t* data) {
    teko_check(data);
    const size_t offset = region_offset(region);
    std::lock_guard<std::mutex> lock(otp_mutex());
    const std::string area = load_locked();
    std::copy_n(area.begin() + static_cast<std::ptrdiff_t>(offset), kTekoHalFlashOtpRegionSize, data);
}

bool teko_hal_flash_otp_program(TekoHalFlashOtpRegion region, const uint8_t* data, size_t size) {
    teko_check(data && size > 0 && size <= kTekoHalFlashOtpRegionSize);
    const size_t offset = region_offset(region);
    std::lock_guard<std::mutex> lock(otp_mutex());
    std::string area = load_locked();
    const auto target = area.begin() + static_cast<std::ptrdiff_t>(offset);
    // Write-once: all or nothing.
    if(!std::all_of(target, target + static_cast<std::ptrdiff_t>(size), [](char c) { return c == kErased; })) {
        return false;
    }
    std::copy_n(data, size, target);
    return state_file_write(kFile, area);
}
