/*
 * Formats log lines and passes the bytes to the registered handlers. teko_log_print_format drops
 * messages above the current level, then holds the mutex while header, text and line end go
 * through teko_log_tx, so lines from different tasks don't mix. teko_log_tx takes the same mutex
 * again, so it has to be recursive. Handlers are called under that lock and must not add or remove
 * handlers, as this would change the vector being walked. teko_log_init has to come first; without
 * the mutex, output is dropped.
 */
#include "teko/core/log.h"

#include "teko/core/check.h"
#include "teko/core/kernel.h"
#include "teko/core/mutex.h"

#include <host_kernel/kernel.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

const TekoLogLevelDescription TEKO_LOG_LEVEL_DESCRIPTIONS[7] = {
    {"default", TekoLogLevelDefault},
    {"none", TekoLogLevelNone},
    {"error", TekoLogLevelError},
    {"warn", TekoLogLevelWarn},
    {"info", TekoLogLevelInfo},
    {"debug", TekoLogLevelDebug},
    {"trace", TekoLogLevelTrace},
};

namespace {

constexpr size_t kMessageBufferSize = 256;

struct TekoLogHandler {
    TekoLogHandlerCallback callback;
    void* context;
};

struct TekoLogParams {
    TekoLogLevel log_level;
    TekoMutex* mutex;
    std::vector<TekoLogHandler>* tx_handlers;  // newest first
};

TekoLogParams teko_log{};

// Takes the log mutex: without limit in a running system, without waiting before it.
bool log_lock(uint32_t timeout) {
    // Also false before teko_log_init has made the mutex.
    return teko_log.mutex && teko_mutex_acquire(teko_log.mutex, timeout) == TekoStatusOk;
}

void log_unlock() {
    teko_check(teko_mutex_release(teko_log.mutex) == TekoStatusOk);
}

struct LevelStyle {
    const char* colour;
    const char* letter;
};

LevelStyle style_of(TekoLogLevel level) {
    switch(level) {
    case TekoLogLevelError:
        return {"\033[0;31m", "E"};
    case TekoLogLevelWarn:
        return {"\033[0;33m", "W"};
    case TekoLogLevelInfo:
        return {"\033[0;32m", "I"};
    case TekoLogLevelDebug:
        return {"\033[0;34m", "D"};
    case TekoLogLevelTrace:
        return {"\033[0;35m", "T"};
    default:
        return {"\033[0m", " "};
    }
}

void call_handlers(const uint8_t* data, size_t size) {
    for(const TekoLogHandler& handler : *teko_log.tx_handlers) handler.callback(data, size, handler.context);
}

void tx_text(const char* text, size_t size) {
    teko_log_tx(reinterpret_cast<const uint8_t*>(text), size);
}

}  // namespace

void teko_log_init(void) {
    // A repeated call keeps the mutex and the vector, but empties the handler list and sets the
    // level back to Info.
    teko_log.log_level = TekoLogLevelInfo;
    if(!teko_log.mutex) teko_log.mutex = teko_mutex_alloc(TekoMutexTypeRecursive);
    if(!teko_log.tx_handlers) teko_log.tx_handlers = new std::vector<TekoLogHandler>();
    teko_log.tx_handlers->clear();
}

void teko_log_set_level(TekoLogLevel level) {
    // The cast turns a negative level into a large number, which fails too. Default is stored as
    // Info, so messages are compared with a real level.
    teko_check(static_cast<uint32_t>(level) <= TekoLogLevelTrace);
    teko_log.log_level = level == TekoLogLevelDefault ? TekoLogLevelInfo : level;
}

TekoLogLevel teko_log_get_level(void) {
    return teko_log.log_level;
}

bool teko_log_level_to_string(TekoLogLevel level, const char** str) {
    for(const auto& description : TEKO_LOG_LEVEL_DESCRIPTIONS) {
        if(description.level == level) {
            *str = description.str;
            return true;
        }
    }
    return false;
}

// Names must match exactly, including case; level is left untouched when none does.
bool teko_log_level_from_string(const char* str, TekoLogLevel* level) {
    for(const auto& description : TEKO_LOG_LEVEL_DESCRIPTIONS) {
        if(std::strcmp(description.str, str) == 0) {
            *level = description.level;
            return true;
        }
    }
    return false;
}

bool teko_log_add_handler(TekoLogHandlerCallback callback, void* context) {
    teko_check(callback);
    teko_check(log_lock(TekoWaitForever));
    auto& handlers = *teko_log.tx_handlers;
    bool present = false;
    for(const TekoLogHandler& handler : handlers) {
        if(handler.callback == callback && handler.context == context) present = true;
    }
    // Callback and context together are the key, so one callback may be registered with several
    // contexts. A new handler goes to the front and is called first.
    if(!present) handlers.insert(handlers.begin(), {callback, context});
    log_unlock();
    return !present;
}

bool teko_log_remove_handler(TekoLogHandlerCallback callback, void* context) {
    teko_check(log_lock(TekoWaitForever));
    auto& handlers = *teko_log.tx_handlers;
    bool removed = false;
    for(auto it = handlers.begin(); it != handlers.end(); ++it) {
        if(it->callback == callback && it->context == context) {
            handlers.erase(it);
            removed = true;
            break;
        }
    }
    log_unlock();
    return removed;
}

void teko_log_tx(const uint8_t* data, size_t size) {
    if(!teko_log.mutex) return;
    if(teko_kernel_is_irq_or_masked()) {
        // Best effort from interrupts: dropped while a task is writing.
        if(teko_mutex_get_owner(teko_log.mutex) != nullptr) return;
        call_handlers(data, size);
        return;
    }
    teko_check(log_lock(TekoWaitForever));
    call_handlers(data, size);
    log_unlock();
}

void teko_log_puts(const char* text) {
    teko_check(text);
    tx_text(text, std::strlen(text));
}

void teko_log_putu32(uint32_t value) {
    // Room for the 10 digits of 4294967295 and the terminator.
    char text[12];
    const int size = std::snprintf(text, sizeof(text), "%lu", static_cast<unsigned long>(value));
    tx_text(text, static_cast<size_t>(size));
}

void teko_log_puthex32(uint32_t value) {
    // Room for 8 hex digits and the terminator.
    char text[10];
    const int size = std::snprintf(text, sizeof(text), "%lx", static_cast<unsigned long>(value));
    tx_text(text, static_cast<size_t>(size));
}

void teko_log_print_format(TekoLogLevel level, const char* tag, const char* format, ...) {
    if(level > teko_log.log_level) return;
    // Before the scheduler runs, waiting could not let another task release the mutex, so the
    // message is dropped if the lock isn't free.
    if(!log_lock(teko_kernel_is_running() ? TekoWaitForever : 0)) return;

    const LevelStyle style = style_of(level);
    char header[96];
    int size = std::snprintf(header, sizeof(header), "%lu %s[%s][%s] \033[0m", static_cast<unsigned long>(teko_get_tick()),
        style.colour, style.letter, tag ? tag : "");
    // snprintf returns the length the full text needs, not what was stored. With a long tag that
    // may be 120, and then the 95 characters in the buffer are sent.
    if(size > 0) tx_text(header, static_cast<size_t>(size) < sizeof(header) ? static_cast<size_t>(size) : sizeof(header) - 1);

    char message[kMessageBufferSize];
    va_list args;
    va_start(args, format);
    va_list copy;
    // The first vsnprintf uses up args, so a second pass over the arguments needs its own copy.
    va_copy(copy, args);
    size = std::vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    // A text of 300 characters doesn't fit into 256 bytes, so it is formatted again into 301, the
    // last one for the terminator. At 255 the stack buffer is enough. Nothing is allocated in an
    // interrupt or with interrupts masked.
    if(size >= static_cast<int>(sizeof(message)) && !teko_kernel_is_irq_or_masked()) {
        char* long_message = new char[static_cast<size_t>(size) + 1];
        std::vsnprintf(long_message, static_cast<size_t>(size) + 1, format, copy);
        tx_text(long_message, static_cast<size_t>(size));
        delete[] long_message;
    } else if(size > 0) {
        tx_text(message, static_cast<size_t>(size) < sizeof(message) ? static_cast<size_t>(size) : sizeof(message) - 1);
    }
    va_end(copy);
    tx_text("\r\n", 2);
    log_unlock();
}
