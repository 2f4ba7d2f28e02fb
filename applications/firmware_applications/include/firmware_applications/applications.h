#pragma once
// The tables that name every service, application and start-up hook of the system.

#include "teko/core/thread.h"
#include "version/version.h"

#include <cstddef>
#include <cstdint>

typedef enum {
    GantrixInternalApplicationFlagDefault = 0,
    GantrixInternalApplicationFlagInsomniaSafe = (1 << 0),
    // The application tells the loader when it runs (loader_application_started), once it has
    // published what it offers; without the flag it counts as running once started.
    GantrixInternalApplicationFlagAnnouncesStart = (1 << 1),
} GantrixInternalApplicationFlag;

typedef struct {
    TekoThreadCallback app;
    const char* name;
    const char* appid;
    size_t stack_size;
    GantrixInternalApplicationFlag flags;
} GantrixInternalApplication;

typedef void (*GantrixInternalOnStartHook)(void);

extern const GantrixInternalApplication GANTRIX_SERVICES[];
extern const size_t GANTRIX_SERVICES_COUNT;
extern const GantrixInternalApplication GANTRIX_APPS[];
extern const size_t GANTRIX_APPS_COUNT;
extern const GantrixInternalApplication GANTRIX_SYSTEM_APPS[];
extern const size_t GANTRIX_SYSTEM_APPS_COUNT;
extern const GantrixInternalApplication GANTRIX_SETTINGS_APPS[];
extern const size_t GANTRIX_SETTINGS_APPS_COUNT;
extern const GantrixInternalApplication GANTRIX_DEBUG_APPS[];
extern const size_t GANTRIX_DEBUG_APPS_COUNT;
extern const GantrixInternalOnStartHook GANTRIX_ON_SYSTEM_START[];
extern const size_t GANTRIX_ON_SYSTEM_START_COUNT;
extern const char GANTRIX_AUTORUN_APP_NAME[];

// Prints the version, the boot mode, starts the services, prints "Startup complete".
void gantrix_init(void);
void gantrix_init_services(void);
void gantrix_print_version(const char* target, const Version* version);
