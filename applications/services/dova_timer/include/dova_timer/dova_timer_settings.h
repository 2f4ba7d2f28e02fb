#pragma once
// The timer configuration and its settings file "/data/settings.json" (the timer service's
// private data directory). The file belongs to the timer service: only its thread loads and
// saves it.

#include <cstdint>

typedef struct cJSON cJSON;

typedef enum : uint8_t {
    DovaTimerModeInfinite = 0,
    DovaTimerModeSimple = 1,
    DovaTimerModeInterval = 2,
    DovaTimerModeMax = 3,
} DovaTimerMode;

typedef struct {
    DovaTimerMode mode;    // kind of timer a fresh start runs
    uint32_t time_mn;      // Simple timer length
    uint32_t work_time_mn; // one work interval
    uint32_t rest_time_mn; // one rest interval
    uint32_t cycle_count;  // work intervals in an Interval run
    bool enable_intervals; // carried, never stored in the file
    bool enable_autostart; // the next interval starts by itself
    bool enable_demo_mode; // count down in large steps
} DovaTimerConfig;

typedef struct {
    DovaTimerConfig timer_config;
} DovaTimerSettings;

#define DOVA_TIMER_SETTINGS_PATH "/data/settings.json"
#define DOVA_TIMER_SETTINGS_VERSION 0

extern const DovaTimerConfig dova_timer_config_default;

// Fills the record from the file; true on success. On false the record is not to be used.
bool dova_timer_settings_load(DovaTimerSettings* settings);
// Writes the record to the file; true when the whole text was written.
bool dova_timer_settings_save(const DovaTimerSettings* settings);

// The file's text form: cJSON's formatted printer. The text is on the firmware heap (memmgr_free).
char* dova_timer_settings_print(const DovaTimerSettings* settings);
// Reads the text form; false for anything that is not a complete settings file.
bool dova_timer_settings_parse_text(DovaTimerSettings* settings, const char* text);

// Steps of the two above: the root object, its "timer" object, and adding "timer" to a root.
bool dova_timer_settings_parse(const cJSON* root, DovaTimerSettings* settings);
bool dova_timer_settings_parse_timer_config(const cJSON* timer, DovaTimerConfig* config);
void dova_timer_settings_serialize_timer_config(cJSON* root, const DovaTimerConfig* config);
