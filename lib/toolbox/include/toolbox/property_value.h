#pragma once
// Key and value lines for information printers: the key is built from parts joined by a
// separator, the value formatted, and both handed to a callback.

#include <teko/core/string.h>

typedef void (*PropertyValueCallback)(const char* key, const char* value, bool last, void* context);

typedef struct {
    TekoString* key;    // work buffers, owned by the caller
    TekoString* value;
    PropertyValueCallback out;
    char sep;
    bool last;  // passed through to the callback
    void* context;
} PropertyValueContext;

// Joins `nparts` text arguments into the key; formats the value from `fmt` and the arguments
// after the parts, or, with a null `fmt`, takes the next argument as the value text.
void property_value_out(PropertyValueContext* ctx, const char* fmt, unsigned int nparts, ...);
