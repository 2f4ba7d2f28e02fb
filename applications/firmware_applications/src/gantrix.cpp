/*
 * Brings the system up: logs the firmware version and the boot mode, then turns each row of the
 * service table into a running thread. gantrix_init fixes that order, so the version is logged
 * before these services start. Nothing waits for the threads, so "Startup complete" means they
 * were launched, not that they are ready.
 */
#include "firmware_applications/applications.h"

#include "teko/core/log.h"
#include "teko_hal/nvm.h"
#include "teko_hal/version.h"

#define TAG "Gantrix"

void gantrix_print_version(const char* target, const Version* version) {
    if(!version) {
        TEKO_LOG_I(TAG, "No build info for %s", target);
        return;
    }
    TEKO_LOG_I(TAG,
        "\r\n\t%s version:\t%s"
        "\r\n\tBuild date:\t\t%s"
        "\r\n\tGit Commit:\t\t%s (%s)%s"
        "\r\n\tGit Branch:\t\t%s",
        target, version_get_version(version), version_get_builddate(version), version_get_githash(version),
        version_get_gitbranchnum(version), version_get_dirty_flag(version) ? " (dirty)" : "",
        version_get_gitbranch(version));
}

void gantrix_init_services(void) {
    TEKO_LOG_I("SvcStartup", "Starting %d services", static_cast<int>(GANTRIX_SERVICES_COUNT));
    for(size_t i = 0; i < GANTRIX_SERVICES_COUNT; i++) {
        const GantrixInternalApplication& row = GANTRIX_SERVICES[i];
        TEKO_LOG_D("SvcStartup", "Starting service %s", row.name);
        TekoThread* thread = teko_thread_alloc_service(row.name, static_cast<uint32_t>(row.stack_size), row.app, nullptr);
        // Set before the start, so the thread has its id from its first instruction.
        teko_thread_set_appid(thread, row.appid);
        teko_thread_start(thread);
    }
}

void gantrix_init(void) {
    gantrix_print_version("Firmware", teko_hal_version_get_firmware_version());
    TEKO_LOG_I(TAG, "Boot mode %d", static_cast<int>(teko_hal_nvm_get_boot_mode()));
    gantrix_init_services();
    TEKO_LOG_I(TAG, "Startup complete");
}
