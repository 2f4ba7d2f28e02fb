#pragma once
// Log lines of the library, handed to the log hook.

#include <lumen/core.h>

namespace lumen {

void log(LumenLogLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));

} // namespace lumen

#define LUMEN_LOG_TRACE(...) ::lumen::log(LumenLogLevelTrace, __VA_ARGS__)
#define LUMEN_LOG_INFO(...) ::lumen::log(LumenLogLevelInfo, __VA_ARGS__)
#define LUMEN_LOG_WARN(...) ::lumen::log(LumenLogLevelWarn, __VA_ARGS__)
#define LUMEN_LOG_ERROR(...) ::lumen::log(LumenLogLevelError, __VA_ARGS__)
