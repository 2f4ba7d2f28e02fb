// The display models of the simulated board, wired to the HAL's pins and interrupt lines.

#include "teko_hal/host_display_models.h"

#include "teko/core/memmgr.h"
#include "teko_hal/gpio.h"
#include "teko_hal/host_board_models.h"
#include "teko_hal/interrupt.h"

#include <host_kernel/kernel.h>

namespace {

constexpr uint32_t kOledSpiBitRate = 10000000;

uint32_t line_of(const TekoHalGpioPin& pin) {
    return host_models::gpio_line(pin.port, pin.pin);
}

}  // namespace

HostDisplayModels::HostDisplayModels()
    : front_panel(host_board_models().gpio, {line_of(gpio_en_front_disp), line_of(gpio_front_power_good)},
          {TekoHalInterruptIdGpdma0, TekoHalInterruptIdGpdma1, TekoHalInterruptIdTim2}, kernel_irq_raise)
    , spi1("SPI1", kOledSpiBitRate)
    , oled(host_board_models().gpio, line_of(gpio_en_back_disp), line_of(gpio_back_disp_frame)) {
    spi1.attach(&oled);
}

HostDisplayModels& host_display_models(void) {
    static HostDisplayModels* models = [] {
        // Model memory and threads belong to the host, not to the firmware heap.
        MemmgrHostAllocScope scope;
        return new HostDisplayModels();
    }();
    return *models;
}
