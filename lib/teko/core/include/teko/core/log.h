/*
 * Declares a levelled log whose handlers receive raw bytes with an explicit length. The TEKO_LOG
 * macros fix the level and pass tag and format on to teko_log_print_format, while the tx, puts and
 * number functions take neither level nor tag.
 */
#pragma once
// The system log: one line per entry with tick, colour, level letter and tag.

#include <cstddef>
#include <cstdint>

typedef enum {
    TekoLogLevelDefault = 0,
    TekoLogLevelNone = 1,
    TekoLogLevelError = 2,
    TekoLogLevelWarn = 3,
    TekoLogLevelInfo = 4,
    TekoLogLevelDebug = 5,
    TekoLogLevelTrace = 6,
} TekoLogLevel;

typedef struct {
    const char* str;
    TekoLogLevel level;
} TekoLogLevelDescription;

// The seven entries match the seven levels, Default 0 to Trace 6; a new level needs this bound
// raised too.
extern const TekoLogLevelDescription TEKO_LOG_LEVEL_DESCRIPTIONS[7];

typedef void (*TekoLogHandlerCallback)(const uint8_t* data, size_t size, void* context);

void teko_log_init(void);
void teko_log_set_level(TekoLogLevel level);
TekoLogLevel teko_log_get_level(void);
bool teko_log_level_to_string(TekoLogLevel level, const char** str);
bool teko_log_level_from_string(const char* str, TekoLogLevel* level);

bool teko_log_add_handler(TekoLogHandlerCallback callback, void* context);
// A handler is named by callback and context together, so pass the same pair that was added.
bool teko_log_remove_handler(TekoLogHandlerCallback callback, void* context);

void teko_log_tx(const uint8_t* data, size_t size);
void teko_log_puts(const char* text);
void teko_log_putu32(uint32_t value);
void teko_log_puthex32(uint32_t value);

void teko_log_print_format(TekoLogLevel level, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));


// The ## drops the comma before an empty argument list, so a format without arguments still
// compiles.
#define TEKO_LOG_E(tag, format, ...) teko_log_print_format(TekoLogLevelError, tag, format, ##__VA_ARGS__)
#define TEKO_LOG_W(tag, format, ...) teko_log_print_format(TekoLogLevelWarn, tag, format, ##__VA_ARGS__)
#define TEKO_LOG_I(tag, format, ...) teko_log_print_format(TekoLogLevelInfo, tag, format, ##__VA_ARGS__)
#define TEKO_LOG_D(tag, format, ...) teko_log_print_format(TekoLogLevelDebug, tag, format, ##__VA_ARGS__)
#define TEKO_LOG_T(tag, format, ...) teko_log_print_format(TekoLogLevelTrace, tag, format, ##__VA_ARGS__)
