/*
 * Packs and checks the status byte that opens each frame: type in the top two bits, payload length
 * in the low six, so Data with two bytes starts with 0x82.
 */
#include "cli_intercom/cli_intercom.h"

#include "teko/core/check.h"

namespace {
constexpr uint8_t kTypeShift = 6;
constexpr uint8_t kLengthMask = 0x3F;
}  // namespace

uint8_t cli_intercom_status_byte(CliIntercomMessageType type, uint8_t length) {
    teko_check(type <= CliIntercomMessageTypeData && length <= CLI_INTERCOM_MAX_PAYLOAD);
    return static_cast<uint8_t>((type << kTypeShift) | length);
}

// On success payload points into data and lives no longer than it; a refused frame leaves the
// outputs unchanged.
bool cli_intercom_parse(const uint8_t* data, size_t size, CliIntercomMessageType* type, const uint8_t** payload,
    uint8_t* length) {
    teko_check(type && payload && length && (data || size == 0));
    if(size == 0) return false;
    const uint8_t kind = data[0] >> kTypeShift;
    const uint8_t n = data[0] & kLengthMask;
    if(kind > CliIntercomMessageTypeData || size != static_cast<size_t>(n) + 1) return false;
    if(kind == CliIntercomMessageTypeData ? n == 0 : n != 0) return false;
    *type = static_cast<CliIntercomMessageType>(kind);
    *payload = data + 1;
    *length = n;
    return true;
}
