// The graphics library's log lines in the system log.

#include "gui_i.h"

#include "teko/core/log.h"

#include <cstring>

#define TAG "Gui"

namespace {

constexpr size_t kLineMax = 256;

TekoLogLevel level_of(LumenLogLevel level) {
    switch(level) {
    case LumenLogLevelInfo:
        return TekoLogLevelInfo;
    case LumenLogLevelWarn:
        return TekoLogLevelWarn;
    case LumenLogLevelError:
        return TekoLogLevelError;
    default:
        return TekoLogLevelDebug;
    }
}

}  // namespace

void gui_log_callback(LumenLogLevel level, const char* text, void*) {
    if(!text) return;
    char line[kLineMax];
    std::strncpy(line, text, sizeof(line) - 1);
    line[sizeof(line) - 1] = '\0';
    // The system log ends its lines itself.
    const size_t length = std::strlen(line);
    if(length > 0 && line[length - 1] == '\n') line[length - 1] = '\0';
    teko_log_print_format(level_of(level), TAG, "%s", line);
}
