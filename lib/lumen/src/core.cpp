// Start, stop, hooks and the handler.

#include "internal.h"
#include "log.h"
#include "mem.h"

#include <teko/core/check.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace lumen {

// Holds the library's one shared state, ctx, with the calls that start it, stop it and plug in the
// host's log, clock and file functions. lumen_init comes first and lumen_deinit last; both reset
// ctx as a whole, so hooks and the file driver have to be set after lumen_init. Unset hooks are
// tolerated: log lines are dropped, the tick reads 0, and opening or reading a file returns false.
Context ctx;

void log(LumenLogLevel level, const char* format, ...) {
    if(!ctx.log_callback) return;
    char line[160];
    va_list args;
    va_start(args, format);
    // Long messages are cut to 159 characters plus the terminator. The line lives on this stack
    // frame, so a callback that keeps the text must copy it.
    std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    ctx.log_callback(level, line, ctx.log_context);
}

} // namespace lumen

using lumen::ctx;

void lumen_init(void) {
    teko_check(!ctx.initialized);
    ctx = lumen::Context{};
    ctx.initialized = true;
    ctx.anim_timer = lumen_timer_alloc(lumen::anim_timer_callback, 16, nullptr);
}

void lumen_deinit(void) {
    teko_check(ctx.initialized);
    // Displays go before the timers because lumen_display_free itself frees each display's refresh
    // timer.
    lumen::displays_free_all();
    lumen::anims_free_all();
    lumen::timers_free_all();
    ctx = lumen::Context{};
}

bool lumen_is_initialized(void) {
    return ctx.initialized;
}

void lumen_set_log_callback(LumenLogCallback callback, void* context) {
    ctx.log_callback = callback;
    ctx.log_context = context;
}

void lumen_set_tick_callback(LumenTickCallback callback, void* context) {
    ctx.tick_callback = callback;
    ctx.tick_context = context;
}

uint32_t lumen_tick_get(void) {
    return ctx.tick_callback ? ctx.tick_callback(ctx.tick_context) : 0;
}

uint32_t lumen_tick_elapsed(uint32_t previous) {
    // Unsigned subtraction survives one wrap of the counter: from 0xFFFFFFFB to 5 gives 10.
    return lumen_tick_get() - previous;
}

void lumen_set_anim_period(uint32_t period_ms) {
    teko_check(ctx.initialized);
    lumen_timer_set_period(ctx.anim_timer, period_ms);
}

// --- File driver -----------------------------------------------------------------------

void lumen_fs_set_driver(const LumenFsDriver* driver) {
    if(driver) {
        // The struct is copied, so the caller may discard it. Close open files before switching,
        // since their handles would go to the new driver.
        ctx.fs = *driver;
    } else {
        ctx.fs = LumenFsDriver{};
    }
}

bool lumen_fs_open(LumenFile* file, const char* path) {
    teko_check(file && path);
    file->handle = ctx.fs.open ? ctx.fs.open(path, ctx.fs.context) : nullptr;
    return file->handle != nullptr;
}

void lumen_fs_close(LumenFile* file) {
    teko_check(file);
    if(file->handle && ctx.fs.close) ctx.fs.close(file->handle, ctx.fs.context);
    file->handle = nullptr;
}

bool lumen_fs_read(LumenFile* file, void* buffer, uint32_t length, uint32_t* read) {
    teko_check(file && read);
    *read = 0;
    if(!file->handle || !ctx.fs.read) return false;
    if(!ctx.fs.read(file->handle, buffer, length, read, ctx.fs.context)) return false;
    // A driver that claims more bytes than were asked for counts as failed. A short read still
    // succeeds, which is why lumen_fs_read_exact compares the count.
    return *read <= length;
}

bool lumen_fs_read_exact(LumenFile* file, void* buffer, uint32_t length) {
    uint32_t got = 0;
    return lumen_fs_read(file, buffer, length, &got) && got == length;
}

bool lumen_fs_seek(LumenFile* file, int32_t offset, LumenFsWhence whence) {
    teko_check(file);
    if(!file->handle || !ctx.fs.seek) return false;
    return ctx.fs.seek(file->handle, offset, whence, ctx.fs.context);
}

bool lumen_fs_tell(LumenFile* file, uint32_t* position) {
    teko_check(file && position);
    if(!file->handle || !ctx.fs.tell) return false;
    return ctx.fs.tell(file->handle, position, ctx.fs.context);
}
