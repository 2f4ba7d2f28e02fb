#include "host_target/firmware.h"

#include "teko/core/log.h"

void platform_boot_to_update(void) {
    // The card volumes and the manifest reader arrive with the storage work.
}
