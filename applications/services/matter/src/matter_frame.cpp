// Checks of the frames the co-processor sends on the Matter channel.

#include "matter/matter.h"

#include "teko/core/check.h"

#include <cstring>

namespace {

// Classifies a received frame by its type, range-checking just the field that type carries, and
// offers helpers that read fixed-size text fields and name types for display. The names are
// indexed by the type's number, so their order has to follow the enum.
constexpr const char* kTypeNames[MatterIntercomFrameTypeMax] = {"SwitchState", "SwitchStartupMode", "Reset",
    "Commission", "PairingCodes", "CommissionStatus", "FabricCountUpdate", "InitDone"};

}  // namespace

MatterFrameCheck matter_frame_check_incoming(const MatterIntercomFrame* frame) {
    teko_check(frame);
    switch(frame->type) {
    case MatterIntercomFrameTypeSwitchState:
        // A switch state is a boolean in a wider field: 0 and 1 pass, 2 is a bad value.
        return frame->value <= 1 ? MatterFrameCheckOk : MatterFrameCheckBadValue;
    case MatterIntercomFrameTypeSwitchStartupMode:
    case MatterIntercomFrameTypeReset:
    case MatterIntercomFrameTypeCommission:
        return MatterFrameCheckWrongDirection;
    case MatterIntercomFrameTypePairingCodes:
        // Texts without their zero are cut at the field's end when read.
        return MatterFrameCheckOk;
    case MatterIntercomFrameTypeCommissionStatus:
        // The Max entry is a count, not a status, so it is rejected as well.
        return frame->status < MatterCommissioningStatusMax ? MatterFrameCheckOk : MatterFrameCheckBadValue;
    case MatterIntercomFrameTypeFabricCountUpdate:
        return MatterFrameCheckOk;
    case MatterIntercomFrameTypeInitDone:
        return frame->system_status < MatterStatusMAX ? MatterFrameCheckOk : MatterFrameCheckBadValue;
    default:
        return MatterFrameCheckUnknownType;
    }
}

void matter_frame_read_text(const char* field, size_t field_size, TekoString* out) {
    teko_check(field && out);
    // The search is bounded by the field: in four bytes, "ab" followed by a zero gives length 2,
    // while four bytes with no zero give length 4 and no read beyond them.
    const void* end = std::memchr(field, 0, field_size);
    const size_t length = end ? static_cast<size_t>(static_cast<const char*>(end) - field) : field_size;
    teko_string_reset(out);
    for(size_t i = 0; i < length; i++) teko_string_push_back(out, field[i]);
}

const char* matter_frame_type_name(uint8_t type) {
    // The bound is tested before indexing, so a type byte outside the table gives "Unknown".
    return type < MatterIntercomFrameTypeMax ? kTypeNames[type] : "Unknown";
}
