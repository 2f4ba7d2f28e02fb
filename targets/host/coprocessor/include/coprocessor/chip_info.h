// Identity and installed image versions of the co-processor, kept in its state.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "coprocessor/state_store.h"

namespace coproc {

// Radio-stack version fields in the order of its text form
// "%x%x.%u.%u.%u.%u.%u.%u": chip_id, rom_id, major, minor, security, patch,
// customer_id, build.
using NwpVersion = std::array<uint32_t, 8>;

struct ChipInfo {
    NwpVersion nwp_version{0xB, 0x1, 2, 3, 0, 4, 0, 5};
    std::string m4_version = "1.0.0";
    std::string wifi_mac = "02:17:00:00:00:01";
};

std::string format_nwp_version(const NwpVersion& v);

// Reads the values present in the store over the defaults.
ChipInfo chip_info_load(const StateStore& store, Logger& log);
bool chip_info_save(StateStore& store, const ChipInfo& info);

}  // namespace coproc
