/*
 * Checks a link report and maps it to a key and an action, keeping no state, so that it can run on
 * any thread; an invalid or unknown report leaves the caller's key untouched.
 */
#include "input/input.h"

#include "teko/core/check.h"

namespace {

constexpr uint16_t kReportSize = 4;
constexpr uint8_t kKindButton = 0;
constexpr uint8_t kKindSwitch = 1;
constexpr uint8_t kKindWheel = 2;
constexpr uint8_t kButtons = 3;  // Ok, Back, Start
constexpr uint8_t kSwitchPositions = InputSwitchPositionMAX;

}  // namespace

InputReportAction input_report_decode(const uint8_t* data, uint16_t size, InputKey* key) {
    teko_check(key && (data || size == 0));
    if(size != kReportSize) return InputReportInvalid;
    switch(data[0]) {
    case kKindButton:
        if(data[2] >= kButtons) return InputReportInvalid;
        *key = static_cast<InputKey>(InputKeyOk + data[2]);
        return data[3] == 0 ? InputReportPress : InputReportRelease;
    case kKindSwitch:
        if(data[2] >= kSwitchPositions) return InputReportInvalid;
        *key = static_cast<InputKey>(InputKeyDova + data[2]);
        return InputReportToggle;
    case kKindWheel: {
        // Low byte first and signed: FF FF is -1 and gives Down, 03 00 is 3 and gives Up. Only the
        // sign counts, and 0 falls to Down.
        const int16_t step = static_cast<int16_t>(data[2] | (data[3] << 8));
        *key = step > 0 ? InputKeyUp : InputKeyDown;
        return InputReportToggle;
    }
    default:
        return InputReportNone;
    }
}
