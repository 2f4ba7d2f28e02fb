#pragma once
// The loader runs at most one foreground application at a time.

#include "firmware_applications/applications.h"
#include "teko/core/pubsub.h"
#include "teko/core/string.h"

#include <cstddef>
#include <cstdint>

#define RECORD_LOADER "loader"

typedef enum {
    LoaderStatusOk = 0,
    LoaderStatusErrorAppStarted = 1,
    LoaderStatusErrorAppNotRunning = 2,
    LoaderStatusErrorUnknownApp = 3,
    LoaderStatusErrorNoSignalHandler = 4,
} LoaderStatus;

typedef enum {
    LoaderEventTypeApplicationBeforeLoad = 0,
    LoaderEventTypeApplicationLoadFailed = 1,
    LoaderEventTypeApplicationStopped = 2,
    // An application that announces itself (GantrixInternalApplicationFlagAnnouncesStart) runs
    // and has published what it offers; at most once per start. Others run once started.
    LoaderEventTypeApplicationStarted = 3,
} LoaderEventType;

typedef struct {
    LoaderEventType type;
} LoaderEvent;

typedef struct Loader Loader;

// `error_message`, when given, receives "App started" or the error text.
LoaderStatus loader_start(Loader* loader, const char* name, const char* args, TekoString* error_message);
// Asks the running application to exit; does not wait for it to end.
LoaderStatus loader_stop(Loader* loader);
bool loader_is_locked(Loader* loader);
bool loader_get_application_name(Loader* loader, TekoString* name);
bool loader_send_signal(Loader* loader, uint32_t signal, void* arg);
TekoPubSub* loader_get_pubsub(Loader* loader);
// The running application's own thread: it runs and has published what it offers. The loader
// announces LoaderEventTypeApplicationStarted; does not wait. Calls from other threads, or a
// second call, are ignored.
void loader_application_started(Loader* loader);
// Any thread: true when the application `name` (table name or appid) announces its start;
// others run as soon as loader_start has started them.
bool loader_application_announces_start(Loader* loader, const char* name);

int32_t loader_srv(void* context);

// The application tables the loader searches, in search order. The service uses the system's
// tables (settings, system, debug, then main applications); tests may give their own.
typedef struct {
    const GantrixInternalApplication* rows;
    size_t count;
} LoaderAppTable;

typedef struct {
    const LoaderAppTable* tables;
    size_t table_count;
} LoaderAppTables;

Loader* loader_alloc(void);
Loader* loader_alloc_ex(const LoaderAppTables* tables);
// Runs the loader's event loop until loader_stop_service (tests; the service runs for ever).
void loader_run(Loader* loader);
void loader_stop_service(Loader* loader);
void loader_free(Loader* loader);
