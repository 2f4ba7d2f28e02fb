#pragma once
// The device's user-visible name (phones, the HTTP API, the command line). It lives in a text
// file on the card; new names are checked against the naming rules and announced on a channel.

#include "teko/core/pubsub.h"
#include "teko/core/string.h"

#define RECORD_DEVICE_NAME "device_name"
// The name's bytes, no terminator, no line end.
#define DEVICE_NAME_FILE_DIR "/ext/apps_data/settings"
#define DEVICE_NAME_FILE_PATH DEVICE_NAME_FILE_DIR "/name.txt"
#define DEVICE_NAME_DEFAULT "DOVA Box"
#define DEVICE_NAME_LENGTH_MAX 20

typedef struct DeviceName DeviceName;

// Start-up hook: creates the record "device_name", reads the name once (writing the default
// when the file is missing or unusable) and logs it.
void device_name_startup(void);

// The record's object; the caller frees what it allocates. Needs the record "storage".
DeviceName* device_name_alloc(void);
void device_name_free(DeviceName* instance);

// The stored name, or the default (which is then written to the file) when the file is
// missing, empty, unreadable or breaks the rules. At most the file's first 20 bytes are read.
void device_name_get(DeviceName* instance, TekoString* name);
// Checks and stores a new name and announces it (the channel's message is a TekoString*).
// False with the reason in `error` (when given) when the name breaks a rule or cannot be saved.
bool device_name_set(DeviceName* instance, const char* name, TekoString* error);
TekoPubSub* device_name_get_pubsub(DeviceName* instance);

// The naming rules: 1 to 20 characters, each an ASCII letter or digit or one of
// " !()-_=+;:,.?'|", and not only spaces. False with the reason in `error` (when given).
bool device_name_validate(const char* name, TekoString* error);
