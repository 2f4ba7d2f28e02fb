/*
 * Loads and saves the chip's version numbers and MAC address through the state store, and formats
 * the NWP version for display. The stored form is a plain decimal list, separate from the display
 * form, which cannot be split back into its fields.
 */
#include "coprocessor/chip_info.h"

#include <charconv>
#include <cstdio>

namespace coproc {
namespace {

constexpr std::string_view kTag = "Chip";
constexpr const char* kKeyNwp = "chip.nwp_version";
constexpr const char* kKeyM4 = "chip.m4_version";
constexpr const char* kKeyMac = "chip.wifi_mac";

// Stored as eight decimal numbers separated by commas.
bool parse_nwp(std::string_view text, NwpVersion& out) {
    NwpVersion v{};
    const char* p = text.data();
    const char* end = text.data() + text.size();
    for (size_t i = 0; i < v.size(); ++i) {
        const auto r = std::from_chars(p, end, v[i]);
        if (r.ec != std::errc()) return false;
        p = r.ptr;
        if (i + 1 < v.size()) {
            if (p == end || *p != ',') return false;
            ++p;
        }
    }
    if (p != end) return false;
    out = v;
    return true;
}

}  // namespace

std::string format_nwp_version(const NwpVersion& v) {
    char text[96];
    // The first two fields are hexadecimal and run together, so 26, 11, 2, 10, 0, 0, 0, 4 reads
    // "1ab.2.10.0.0.0.4".
    std::snprintf(text, sizeof(text), "%x%x.%u.%u.%u.%u.%u.%u", v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
    return text;
}

ChipInfo chip_info_load(const StateStore& store, Logger& log) {
    ChipInfo info;
    if (const auto nwp = store.get(kKeyNwp)) {
        if (!parse_nwp(*nwp, info.nwp_version)) {
            logf(log, LogLevel::Warn, kTag, "%s unreadable, default kept", kKeyNwp);
        }
    }
    if (const auto m4 = store.get(kKeyM4)) info.m4_version = *m4;
    if (const auto mac = store.get(kKeyMac)) info.wifi_mac = *mac;
    return info;
}

bool chip_info_save(StateStore& store, const ChipInfo& info) {
    std::string nwp;
    for (size_t i = 0; i < info.nwp_version.size(); ++i) {
        if (i) nwp += ',';
        nwp += std::to_string(info.nwp_version[i]);
    }
    // Stops at the first failed write, so false can mean that some keys are already updated.
    return store.set(kKeyNwp, nwp) && store.set(kKeyM4, info.m4_version) && store.set(kKeyMac, info.wifi_mac);
}

}  // namespace coproc
