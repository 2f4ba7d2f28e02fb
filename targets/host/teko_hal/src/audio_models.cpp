// The sound models of the simulated board, wired to the HAL's pins and interrupt line.

#include "teko_hal/host_audio_models.h"

#include "teko/core/memmgr.h"
#include "teko_hal/gpio.h"
#include "teko_hal/host_board.h"
#include "teko_hal/host_board_models.h"
#include "teko_hal/interrupt.h"

#include <host_kernel/kernel.h>

namespace {

uint32_t line_of(const TekoHalGpioPin& pin) {
    return host_models::gpio_line(pin.port, pin.pin);
}

}  // namespace

HostAudioModels::HostAudioModels()
    : sink(host_board_models().gpio, {line_of(gpio_audio_ctrl), line_of(gpio_en_audio)}, TekoHalInterruptIdSai1,
          kernel_irq_raise) {
    const HostBoardConfig& config = host_board_config();
    sink.set_outputs({config.audio_wav_dir, config.audio_host_play});
}

HostAudioModels& host_audio_models(void) {
    static HostAudioModels* models = [] {
        // Model memory and threads belong to the host, not to the firmware heap.
        MemmgrHostAllocScope scope;
        return new HostAudioModels();
    }();
    return *models;
}
