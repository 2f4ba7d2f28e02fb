/*
 * Brings up the HAL in two stages, early and full. Fault handlers go in first, so that a crash
 * during the later steps is already reported. The RTC and NVM are initialised in both stages, so
 * their init functions have to tolerate a second call.
 */
#include "teko_hal/teko_hal.h"

#include "teko/core/log.h"
#include "teko_hal/host_board.h"
#include "teko_hal/host_display_models.h"
#include "teko_hal/host_power_models.h"
#include "teko_hal/i2c.h"
#include "teko_hal/interrupt.h"
#include "teko_hal/nvm.h"
#include "teko_hal/random.h"
#include "teko_hal/rtc.h"
#include "teko_hal/sai.h"
#include "teko_hal/sdmmc.h"
#include "teko_hal/serial.h"
#include "teko_hal/spi.h"

void teko_hal_init_early(void) {
    host_board_install_fault_handlers();
    TEKO_LOG_I("TekoHalOs", "Init OK");
    teko_hal_rtc_init();
    teko_hal_nvm_init();
}

void teko_hal_init(void) {
    teko_hal_nvm_init();
    teko_hal_sdmmc_init(0);
    teko_hal_random_init();
    teko_hal_serial_control_init();
    teko_hal_rtc_init();
    teko_hal_interrupt_init();
    teko_hal_i2c_init();
    teko_hal_spi_init();
    host_power_models_start();
    // Called to build the display models now, not at their first use.
    host_display_models();
    teko_hal_sai_init();
}

void teko_hal_deinit_early(void) {
}
