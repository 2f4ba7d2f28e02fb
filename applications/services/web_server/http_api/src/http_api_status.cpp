// GET /api/status and its sections.

#include "http_api_common.h"
#include "http_api_modules.h"

#include <web_server/http_response.h>
#include <web_server/web_server.h>

#include <power/power.h>
#include <teko/core/kernel.h>
#include <teko/core/string.h>
#include <version/version.h>

#include <cinttypes>
#include <cstdio>

namespace {

// Appends one section's JSON members to the string, without the braces around them. False means
// the data could not be had; both callers then answer 500 and drop whatever was appended.
typedef bool (*StatusSectionFn)(TekoString* members);

bool section_system(TekoString* members) {
    const Version* version = version_get();
    http_json_add_str(members, "version", version_get_version(version));
    http_json_add_str(members, "branch", version_get_gitbranch(version));
    http_json_add_str(members, "build_date", version_get_builddate(version));
    TekoString* hash = teko_string_alloc_set_str(version_get_githash(version));
    // The suffix goes onto a copy of the hash, so with the dirty flag set "1a2b3c4" is reported as
    // "1a2b3c4-dirty" in the same member.
    if(version_get_dirty_flag(version)) teko_string_cat_str(hash, "-dirty");
    http_json_add_str(members, "commit_hash", teko_string_get_cstr(hash));
    teko_string_free(hash);

    const uint64_t seconds = web_server_uptime_ms() / 1000;
    char uptime[64];
    // Division and remainder are taken from left to right, so each field is the whole count cut
    // down to its own unit: 90061 seconds give 1 day, 25 % 24 = 1 hour, 1501 % 60 = 1 minute and 1
    // second, printed as "01d 01h 01m 01s".
    std::snprintf(uptime, sizeof(uptime), "%02" PRIu64 "d %02" PRIu64 "h %02" PRIu64 "m %02" PRIu64 "s",
        seconds / 86400, seconds / 3600 % 24, seconds / 60 % 60, seconds % 60);
    http_json_add_str(members, "uptime", uptime);
    return true;
}

// Drops the fraction, so 4.9 gives 4. Negative values and NaN fail the comparison and give 0,
// because casting NaN or a value of -1 or below to an unsigned integer is undefined in C++. A
// value must stay below 2^32 for the same reason.
uint32_t unsigned_of(float value) {
    return value > 0.0f ? static_cast<uint32_t>(value) : 0;
}

bool section_power(TekoString* members) {
    HttpApiRecord<Power> power(RECORD_POWER);
    if(!power) return false;
    PowerInfo info{};
    power_get_info(power.get(), &info);
    // The full flag counts only while charging: with is_charging false the state is "discharging",
    // even for a full battery.
    const char* state = !info.is_charging ? "discharging" : info.is_full_charged ? "charged" : "charging";
    char number[32];
    http_json_add_str(members, "state", state);
    std::snprintf(number, sizeof(number), "%u", static_cast<unsigned>(info.charge));
    http_json_add_raw(members, "battery_charge", number);
    std::snprintf(number, sizeof(number), "%" PRIu32, unsigned_of(info.voltage_battery));
    http_json_add_raw(members, "battery_voltage", number);
    std::snprintf(number, sizeof(number), "%" PRId32, info.current_battery);
    http_json_add_raw(members, "battery_current", number);
    std::snprintf(number, sizeof(number), "%" PRIu32, unsigned_of(info.voltage_usb));
    http_json_add_raw(members, "usb_voltage", number);
    return true;
}

bool section_ble(TekoString* members) {
    http_json_add_str(members, "state", "not implemented");
    return true;
}

struct StatusSection {
    const char* name;
    StatusSectionFn fn;
};

constexpr StatusSection kSections[] = {
    {"system", section_system},
    {"power", section_power},
    {"ble", section_ble},
};

void fail(NetConn* c) {
    http_reply_error(c, 500, "Failed to get status");
}

// Nothing is sent until the loop is over, so one failing section turns the whole answer into a
// single 500 instead of a 200 with a part missing. A path with something left in it returns false
// with no answer written.
bool status_all(const TekoString* path, NetConn* c, NetHttpMessage*, void*) {
    if(!http_path_is_empty(path)) return false;
    TekoString* members = teko_string_alloc();
    TekoString* section = teko_string_alloc();
    bool ok = true;
    for(const StatusSection& s : kSections) {
        teko_string_reset(section);
        ok = s.fn(section);
        if(!ok) break;
        // The section holds bare members, so the braces are put on here: "state":"charging"
        // becomes {"state":"charging"} and goes in raw under the section's name.
        teko_string_cat_str(section, "}");
        TekoString* value = teko_string_alloc_set_str("{");
        teko_string_cat(value, section);
        http_json_add_raw(members, s.name, std::string_view(teko_string_get_cstr(value), teko_string_size(value)));
        teko_string_free(value);
    }
    if(ok) {
        http_reply_json_object(c, 200, members);
    } else {
        fail(c);
    }
    teko_string_free(section);
    teko_string_free(members);
    return true;
}

// Returns true even when the section fails, since the 500 is then the answer; false is kept for a
// path that does not match.
bool reply_section(const TekoString* path, NetConn* c, StatusSectionFn fn) {
    if(!http_path_is_empty(path)) return false;
    TekoString* members = teko_string_alloc();
    if(fn(members)) {
        http_reply_json_object(c, 200, members);
    } else {
        fail(c);
    }
    teko_string_free(members);
    return true;
}

bool status_system(const TekoString* path, NetConn* c, NetHttpMessage*, void*) {
    return reply_section(path, c, section_system);
}

bool status_power(const TekoString* path, NetConn* c, NetHttpMessage*, void*) {
    return reply_section(path, c, section_power);
}

bool status_ble(const TekoString* path, NetConn* c, NetHttpMessage*, void*) {
    return reply_section(path, c, section_ble);
}

constexpr HttpHandler kRows[] = {
    HTTP_API_ROW("", "GET", status_all),
    HTTP_API_ROW("system", "GET", status_system),
    HTTP_API_ROW("power", "GET", status_power),
    HTTP_API_ROW("ble", "GET", status_ble),
};

}  // namespace

const HttpHandlerTable http_api_status_table = {kRows, std::size(kRows)};
HTTP_API_MODULE_ALLOC(status)
