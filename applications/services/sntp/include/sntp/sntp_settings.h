#pragma once
// The time service's settings file "/data/settings.json" (its private data directory): a flat
// object with one key per setting, read and written with the JSON settings functions.

#include "sntp/sntp.h"

#define SNTP_SETTINGS_PATH "/data/settings.json"

typedef enum {
    SntpSettingTypeInt = 0,
    SntpSettingTypeString = 1,
    SntpSettingTypeBool = 2,
} SntpSettingType;

typedef enum {
    SntpSettingIdxTimezone = 0,
    SntpSettingIdxBackgroundSyncInterval = 1,
    SntpSettingIdxRetrySyncInterval = 2,
    SntpSettingIdxBootDelay = 3,
    SntpSettingIdxServerAddress = 4,
    SntpSettingIdxIsEnabled = 5,
    SntpSettingIdxCount = 6,
} SntpSettingIdx;

// The defaults, and whether a value is within its range.
void sntp_settings_set_default(SntpSettings* settings);
bool sntp_settings_is_valid(const SntpSettings* settings, SntpSettingIdx index);

// Loads every setting, each falling back to its default when missing or out of range; true when
// the file could be opened and closed.
bool sntp_settings_load(SntpSettings* settings);
// Saves every setting that is within its range; true when the file could be written.
bool sntp_settings_save(const SntpSettings* settings);
