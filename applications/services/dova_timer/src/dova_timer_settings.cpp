// The settings file's JSON form. Reading and writing the file itself is in
// dova_timer_settings_file.cpp.

#include "dova_timer/dova_timer_settings.h"

#include "json_tree.h"

#include "teko/core/check.h"
#include "teko/core/memmgr.h"

#include <strings.h>

// Used when no usable settings file exists. enable_intervals has no key in the JSON, so this
// constant can supply it but a file cannot.
const DovaTimerConfig dova_timer_config_default = {
    .mode = DovaTimerModeInterval,
    .time_mn = 20,
    .work_time_mn = 20,
    .rest_time_mn = 5,
    .cycle_count = 3,
    .enable_intervals = true,
    .enable_autostart = false,
    .enable_demo_mode = false,
};

namespace {

// Indexed by DovaTimerMode for both reading and writing, so the order must follow the enum.
// Renaming an entry makes files saved with the old name unusable.
constexpr const char* kModeNames[DovaTimerModeMax] = {"infinite", "simple", "interval"};

// The longest interval whose length in milliseconds still fits the 32-bit fields of a snapshot.
constexpr int kMinutesMax = static_cast<int>(UINT32_MAX / 60000u);

// The value is matched without regard to case, so "INTERVAL" reads as "interval". `mode` is
// written only on a match.
bool read_mode(const cJSON* timer, DovaTimerMode* mode) {
    const cJSON* item = cJSON_GetObjectItem(timer, "mode");
    if(!cJSON_IsString(item)) return false;
    for(uint8_t index = 0; index < DovaTimerModeMax; index++) {
        if(strcasecmp(item->valuestring, kModeNames[index]) == 0) {
            *mode = static_cast<DovaTimerMode>(index);
            return true;
        }
    }
    return false;
}

// The library's integer view of the number. A negative value would become a huge unsigned one
// (a run that never ends, lengths that overflow), so it makes the file unusable, as does a
// length beyond `max`.
bool read_count(const cJSON* timer, const char* key, int max, uint32_t* out) {
    // cJSON finds keys case-insensitively and returns null for a missing one. The type check below
    // takes null as "not a number", so an absent key fails the read.
    const cJSON* item = cJSON_GetObjectItem(timer, key);
    if(!cJSON_IsNumber(item)) return false;
    // valueint is already truncated, so 12.9 minutes counts as 12. For minutes `max` is 71582:
    // 71582 * 60000 = 4294920000 still fits 32 bits, while 71583 minutes would not.
    if(item->valueint < 0 || item->valueint > max) return false;
    *out = static_cast<uint32_t>(item->valueint);
    return true;
}

// Only JSON true and false are accepted; a number such as 1 fails.
bool read_flag(const cJSON* timer, const char* key, bool* out) {
    const cJSON* item = cJSON_GetObjectItem(timer, key);
    if(!cJSON_IsBool(item)) return false;
    *out = cJSON_IsTrue(item);
    return true;
}

} // namespace

// Fields are stored as they are read and the chain stops at the first failure, so after false
// `config` may hold a mix of new and old values and must not be used. enable_intervals is left as
// the caller set it.
bool dova_timer_settings_parse_timer_config(const cJSON* timer, DovaTimerConfig* config) {
    teko_check(config);
    if(!cJSON_IsObject(timer)) return false;
    return read_mode(timer, &config->mode) && read_count(timer, "time", kMinutesMax, &config->time_mn) &&
           read_count(timer, "work_time", kMinutesMax, &config->work_time_mn) &&
           read_count(timer, "rest_time", kMinutesMax, &config->rest_time_mn) &&
           read_count(timer, "cycle_count", INT32_MAX, &config->cycle_count) &&
           read_flag(timer, "enable_autostart", &config->enable_autostart) &&
           read_flag(timer, "enable_demo_mode", &config->enable_demo_mode);
}

bool dova_timer_settings_parse(const cJSON* root, DovaTimerSettings* settings) {
    teko_check(settings);
    if(!cJSON_IsObject(root)) return false;
    const cJSON* version = cJSON_GetObjectItem(root, "version");
    // Checked before the timer object is read, so a file with another version number leaves
    // `settings` untouched.
    if(!cJSON_IsNumber(version) || version->valueint != DOVA_TIMER_SETTINGS_VERSION) return false;
    return dova_timer_settings_parse_timer_config(cJSON_GetObjectItem(root, "timer"), &settings->timer_config);
}

// The new object belongs to `root` and is freed with it. Keys appear in the file in the order they
// are added here.
void dova_timer_settings_serialize_timer_config(cJSON* root, const DovaTimerConfig* config) {
    teko_check(root && config);
    // The mode indexes kModeNames below, so an out-of-range value must stop here.
    teko_assert(config->mode < DovaTimerModeMax);
    cJSON* timer = cJSON_AddObjectToObject(root, "timer");
    cJSON_AddStringToObject(timer, "mode", kModeNames[config->mode]);
    cJSON_AddNumberToObject(timer, "time", config->time_mn);
    cJSON_AddNumberToObject(timer, "work_time", config->work_time_mn);
    cJSON_AddNumberToObject(timer, "rest_time", config->rest_time_mn);
    cJSON_AddNumberToObject(timer, "cycle_count", config->cycle_count);
    cJSON_AddBoolToObject(timer, "enable_autostart", config->enable_autostart);
    cJSON_AddBoolToObject(timer, "enable_demo_mode", config->enable_demo_mode);
}

// Returns indented text that the caller frees with memmgr_free. The printed text itself belongs to
// cJSON and is released by JsonText, hence the copy.
char* dova_timer_settings_print(const DovaTimerSettings* settings) {
    teko_check(settings);
    json_util_init();
    JsonTree root(cJSON_CreateObject());
    cJSON_AddNumberToObject(root.get(), "version", DOVA_TIMER_SETTINGS_VERSION);
    dova_timer_settings_serialize_timer_config(root.get(), &settings->timer_config);
    JsonText text(cJSON_Print(root.get()));
    teko_check(text);
    return memmgr_strdup(text.get());
}

// Text that is not JSON gives a null tree, which dova_timer_settings_parse rejects as not being an
// object.
bool dova_timer_settings_parse_text(DovaTimerSettings* settings, const char* text) {
    teko_check(settings && text);
    JsonTree root = json_tree_parse(text);
    return dova_timer_settings_parse(root.get(), settings);
}
