// The time service's settings: one table row per setting, loaded and saved by type.

#include "sntp/sntp_settings.h"

#include "teko/core/check.h"
#include "teko/core/log.h"
#include "teko/core/string.h"
#include "toolbox/json_config.h"

#include <cstddef>
#include <cstring>

#define TAG "SntpSvc"

namespace {

// Any public NTP service will do; the setting exists so that the owner can pick a closer one.
constexpr const char* kDefaultServerAddress = "udp://pool.ntp.org:123";

// The type decides which helper below casts the address at the offset, so the two must agree: a
// row typed Int over a bool field would read and write past that field.
typedef struct {
    const char* name;
    // Defaults by type; only the member of the row's type is used.
    int32_t default_int;
    // Null in the other rows; a string row needs a real text, because set_default hands it
    // straight to strncpy.
    const char* default_str;
    bool default_bool;
    // Range check of the value in a settings record; none for booleans.
    bool (*is_value_valid)(const SntpSettings* settings);
    SntpSettingType type;
    // Where the value lives in the record.
    size_t offset;
} SntpSetting;

// Minutes ahead of UTC, both limits included: -720 is UTC-12:00, 840 is UTC+14:00, and the default
// of 240 is UTC+4:00.
bool timezone_valid(const SntpSettings* s) {
    return s->timezone_offset >= -720 && s->timezone_offset <= 840;
}
// Seconds, from 2 hours to 48 hours, both included; the default of 10800 is 3 hours.
bool background_valid(const SntpSettings* s) {
    return s->background_sync_interval >= 7200 && s->background_sync_interval <= 172800;
}
bool retry_valid(const SntpSettings* s) {
    return s->retry_sync_interval >= 300 && s->retry_sync_interval <= 3600;
}
bool boot_delay_valid(const SntpSettings* s) {
    return s->boot_delay >= 60 && s->boot_delay <= 600;
}
// strnlen stops at the end of the array, so a field without a terminator gives
// SNTP_SERVER_ADDRESS_SIZE and is refused rather than read past. Only the length is judged here,
// not the form of the address.
bool server_address_valid(const SntpSettings* s) {
    const size_t length = strnlen(s->server_address, SNTP_SERVER_ADDRESS_SIZE);
    return length >= 1 && length < SNTP_SERVER_ADDRESS_SIZE;
}

// A row's position is its SntpSettingIdx, since sntp_settings_is_valid uses the index as a
// subscript: the rows must stay in the order of the enum. A row left out would shift those after
// it and leave a zero-filled one, with a null name, at the end.
const SntpSetting kSettings[SntpSettingIdxCount] = {
    {"timezone", 240, nullptr, false, timezone_valid, SntpSettingTypeInt, offsetof(SntpSettings, timezone_offset)},
    {"background_sync_interval", 10800, nullptr, false, background_valid, SntpSettingTypeInt,
        offsetof(SntpSettings, background_sync_interval)},
    {"retry_sync_interval", 600, nullptr, false, retry_valid, SntpSettingTypeInt,
        offsetof(SntpSettings, retry_sync_interval)},
    {"boot_delay", 300, nullptr, false, boot_delay_valid, SntpSettingTypeInt, offsetof(SntpSettings, boot_delay)},
    {"server_address", 0, kDefaultServerAddress, false, server_address_valid, SntpSettingTypeString,
        offsetof(SntpSettings, server_address)},
    {"is_enabled", 0, nullptr, true, nullptr, SntpSettingTypeBool, offsetof(SntpSettings, is_enabled)},
};

// The offset counts bytes, hence the step through a char pointer before the cast. The callers
// switch on row.type first, so the cast matches the field.
int32_t* int_field(SntpSettings* settings, const SntpSetting& row) {
    return reinterpret_cast<int32_t*>(reinterpret_cast<char*>(settings) + row.offset);
}
char* str_field(SntpSettings* settings, const SntpSetting& row) {
    return reinterpret_cast<char*>(settings) + row.offset;
}
bool* bool_field(SntpSettings* settings, const SntpSetting& row) {
    return reinterpret_cast<bool*>(reinterpret_cast<char*>(settings) + row.offset);
}

void set_default(SntpSettings* settings, const SntpSetting& row) {
    switch(row.type) {
    case SntpSettingTypeInt:
        *int_field(settings, row) = row.default_int;
        break;
    case SntpSettingTypeString:
        strncpy(str_field(settings, row), row.default_str, SNTP_SERVER_ADDRESS_SIZE - 1);
        // strncpy writes no terminator when the source fills all the bytes it may copy, so the
        // last byte is set by hand.
        str_field(settings, row)[SNTP_SERVER_ADDRESS_SIZE - 1] = '\0';
        break;
    case SntpSettingTypeBool:
        *bool_field(settings, row) = row.default_bool;
        break;
    }
}

// Reads the row's key (the default is written into the file when the key is missing).
JsonConfigStatus load_row(JsonConfig* config, SntpSettings* settings, const SntpSetting& row) {
    switch(row.type) {
    case SntpSettingTypeInt:
        return json_config_read_int(config, row.name, int_field(settings, row), &row.default_int);
    case SntpSettingTypeString: {
        // The text goes into a string of its own first, so that its length is known before the
        // fixed array is touched.
        TekoString* value = teko_string_alloc();
        const JsonConfigStatus status = json_config_read_str(config, row.name, value, row.default_str);
        char* field = str_field(settings, row);
        // A text too long for the field fails the range check and falls back to the default.
        const char* text = teko_string_get_cstr(value);
        const size_t length = strlen(text);
        if(length < SNTP_SERVER_ADDRESS_SIZE) {
            // The extra byte is the terminator; with length at most SNTP_SERVER_ADDRESS_SIZE - 1
            // the copy just fits.
            memcpy(field, text, length + 1);
        } else {
            // Cutting the text short instead would pass the length check and leave a wrong address
            // in force.
            field[0] = '\0';
        }
        teko_string_free(value);
        return status;
    }
    case SntpSettingTypeBool:
        return json_config_read_bool(config, row.name, bool_field(settings, row), &row.default_bool);
    }
    teko_crash("Invalid SntpSettingType value");
}

void save_row(JsonConfig* config, SntpSettings* settings, const SntpSetting& row) {
    switch(row.type) {
    case SntpSettingTypeInt:
        json_config_write_int(config, row.name, *int_field(settings, row));
        break;
    case SntpSettingTypeString:
        json_config_write_str(config, row.name, str_field(settings, row));
        break;
    case SntpSettingTypeBool:
        json_config_write_bool(config, row.name, *bool_field(settings, row));
        break;
    }
}

} // namespace

void sntp_settings_set_default(SntpSettings* settings) {
    teko_check(settings);
    *settings = SntpSettings{};
    for(const SntpSetting& row : kSettings)
        set_default(settings, row);
}

bool sntp_settings_is_valid(const SntpSettings* settings, SntpSettingIdx index) {
    teko_check(settings && index < SntpSettingIdxCount);
    const SntpSetting& row = kSettings[index];
    // A row without a check accepts any value. The check reads the record, so a new value has to
    // be stored before it can be judged.
    return !row.is_value_valid || row.is_value_valid(settings);
}

// Each setting falls back on its own: a file with timezone 60 and retry_sync_interval 100 gives 60
// and the default 600. The result tells only whether opening and closing worked, so true can come
// with defaults in some fields.
bool sntp_settings_load(SntpSettings* settings) {
    teko_check(settings);
    sntp_settings_set_default(settings);
    JsonConfig* config = json_config_alloc();
    const bool opened = json_config_open(config, SNTP_SETTINGS_PATH) != JsonConfigStatusError;
    for(uint8_t index = 0; index < SntpSettingIdxCount; index++) {
        const SntpSetting& row = kSettings[index];
        // Anything but Ok counts as a failure here, while open and free fail only on Error.
        if(load_row(config, settings, row) != JsonConfigStatusOk) {
            TEKO_LOG_W(TAG, "Failed to load %s setting, using default", row.name);
            set_default(settings, row);
        } else if(!sntp_settings_is_valid(settings, static_cast<SntpSettingIdx>(index))) {
            TEKO_LOG_W(TAG, "Invalid %s setting, loading default", row.name);
            set_default(settings, row);
        }
    }
    const bool closed = json_config_free(config) != JsonConfigStatusError;
    return opened && closed;
}

// An invalid value is skipped with a warning and the other rows are still written, so the result
// can be true although a value was left out. With boot_delay 120 in the file, saving 30 leaves the
// 120 there.
bool sntp_settings_save(const SntpSettings* settings) {
    teko_check(settings);
    // The field helpers take a record that is not const, so the rows are written from a copy.
    SntpSettings copy = *settings;
    JsonConfig* config = json_config_alloc();
    const bool opened = json_config_open(config, SNTP_SETTINGS_PATH) != JsonConfigStatusError;
    for(uint8_t index = 0; index < SntpSettingIdxCount; index++) {
        if(sntp_settings_is_valid(&copy, static_cast<SntpSettingIdx>(index))) {
            save_row(config, &copy, kSettings[index]);
        } else {
            TEKO_LOG_W(TAG, "Invalid %s setting save attempt", kSettings[index].name);
        }
    }
    const bool closed = json_config_free(config) != JsonConfigStatusError;
    return opened && closed;
}
