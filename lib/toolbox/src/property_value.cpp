/*
 * Joins variadic key parts with the context's separator, builds the value from a format or a plain
 * string, and passes both to the context's callback.
 */
#include "toolbox/property_value.h"

#include <teko/core/check.h>

#include <cstdarg>

void property_value_out(PropertyValueContext* ctx, const char* fmt, unsigned int nparts, ...) {
    teko_check(ctx);
    teko_check(ctx->key && ctx->value && ctx->out);
    va_list args;
    va_start(args, nparts);
    teko_string_reset(ctx->key);
    // The key parts come first in the argument list, so exactly nparts must be consumed before the
    // value arguments can be read.
    for(unsigned int i = 0; i < nparts; i++) {
        const char* part = va_arg(args, const char*);
        if(i > 0) teko_string_push_back(ctx->key, ctx->sep);
        teko_string_cat_str(ctx->key, part);
    }
    if(fmt) {
        teko_string_vprintf(ctx->value, fmt, args);
    } else {
        const char* text = va_arg(args, const char*);
        teko_string_set_str(ctx->value, text);
    }
    va_end(args);
    ctx->out(teko_string_get_cstr(ctx->key), teko_string_get_cstr(ctx->value), ctx->last, ctx->context);
}
