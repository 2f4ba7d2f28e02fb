// GPIO operations on the GPIO model; the sixteen external interrupt lines dispatch to the
// registered edge handlers.

#include "teko_hal/gpio.h"

#include "teko/core/check.h"
#include "teko/core/kernel.h"
#include "teko_hal/host_board_models.h"
#include "teko_hal/interrupt.h"

#include <array>
#include <mutex>

const TekoHalGpioPin gpio_917_irq = {TekoHalGpioPortA, 0};
const TekoHalGpioPin gpio_917_reset = {TekoHalGpioPortB, 2};
const TekoHalGpioPin gpio_917_boot_select = {TekoHalGpioPortB, 3};
const TekoHalGpioPin gpio_en_front_disp = {TekoHalGpioPortC, 0};
const TekoHalGpioPin gpio_en_back_disp = {TekoHalGpioPortC, 1};
const TekoHalGpioPin gpio_en_audio = {TekoHalGpioPortC, 2};
const TekoHalGpioPin gpio_audio_ctrl = {TekoHalGpioPortC, 3};
const TekoHalGpioPin gpio_back_disp_dc = {TekoHalGpioPortD, 4};
const TekoHalGpioPin gpio_back_disp_frame = {TekoHalGpioPortD, 6};
const TekoHalGpioPin gpio_charger_int = {TekoHalGpioPortE, 5};
const TekoHalGpioPin gpio_front_power_good = {TekoHalGpioPortC, 7};

// The board model labels its GPIO lines from this table, so a pin added here gets its name there
// without further changes.
const TekoHalGpioNamedPin teko_hal_gpio_named_pins[] = {
    {"gpio_917_irq", &gpio_917_irq},
    {"917_reset", &gpio_917_reset},
    {"917_boot_select", &gpio_917_boot_select},
    {"en_front_disp", &gpio_en_front_disp},
    {"en_back_disp", &gpio_en_back_disp},
    {"en_audio", &gpio_en_audio},
    {"audio_ctrl", &gpio_audio_ctrl},
    {"back_disp_dc", &gpio_back_disp_dc},
    {"back_disp_frame", &gpio_back_disp_frame},
    {"charger_int", &gpio_charger_int},
    {"front_power_good", &gpio_front_power_good},
};
const uint32_t teko_hal_gpio_named_pins_count = sizeof(teko_hal_gpio_named_pins) / sizeof(teko_hal_gpio_named_pins[0]);

namespace {

// One registered handler, indexed by pin number alone. A null callback marks a free slot.
struct ExtiSlot {
    TekoHalGpioIntCallback callback;
    void* context;
};

// Guarded by critical sections: the handlers run with interrupts masked for everybody else.
std::array<ExtiSlot, 16> g_exti{};

// Checks the pin as well as converting it. The port must be known and the number below 16, which
// also keeps indexing into g_exti in range.
uint32_t line_of(const TekoHalGpioPin* pin) {
    teko_check(pin && pin->port < TekoHalGpioPortMax && pin->pin < 16);
    return host_models::gpio_line(pin->port, pin->pin);
}

void exti_isr(void* context) {
    // The context is not a pointer to data but the line number itself, as packed by
    // install_exti_handlers.
    const uint32_t exti = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(context));
    if(!host_board_models().gpio.take_pending(exti)) return;
    ExtiSlot slot;
    {
        TekoCriticalSection section;
        // Copied in one step so that callback and context belong together even if the slot is
        // changed by another thread.
        slot = g_exti[exti];
    }
    if(slot.callback) slot.callback(slot.context);
}

// Runs its body once, however many pins ask for interrupts, and covers all sixteen lines so that
// later pins need no setup of their own.
void install_exti_handlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        for(uint32_t i = 0; i < 16; i++) {
            teko_hal_interrupt_set_isr_ex(TekoHalInterruptIdExti0 + i, 5, exti_isr, reinterpret_cast<void*>(uintptr_t{i}));
        }
    });
}

}  // namespace

// Translates the HAL settings to those of the model. The interrupt modes are plain inputs with an
// edge selected, and the speed is ignored.
void teko_hal_gpio_init(const TekoHalGpioPin* pin, TekoHalGpioMode mode, TekoHalGpioPull pull, TekoHalGpioSpeed) {
    const uint32_t line = line_of(pin);
    host_models::GpioMode model_mode = host_models::GpioMode::Input;
    host_models::GpioEdge edge = host_models::GpioEdge::None;
    switch(mode) {
    case TekoHalGpioModeInput:
        break;
    case TekoHalGpioModeOutputPushPull:
        model_mode = host_models::GpioMode::OutputPushPull;
        break;
    case TekoHalGpioModeOutputOpenDrain:
        model_mode = host_models::GpioMode::OutputOpenDrain;
        break;
    case TekoHalGpioModeInterruptRise:
        edge = host_models::GpioEdge::Rising;
        break;
    case TekoHalGpioModeInterruptFall:
        edge = host_models::GpioEdge::Falling;
        break;
    case TekoHalGpioModeInterruptRiseFall:
        edge = host_models::GpioEdge::Both;
        break;
    case TekoHalGpioModeAnalog:
        model_mode = host_models::GpioMode::Analog;
        break;
    default:
        teko_crash(TEKO_CRASH_MESSAGE_CHECK);
    }
    // Any value other than up or down is treated as no pull.
    const host_models::GpioPull model_pull = pull == TekoHalGpioPullUp     ? host_models::GpioPull::Up :
                                             pull == TekoHalGpioPullDown   ? host_models::GpioPull::Down :
                                                                             host_models::GpioPull::None;
    // The handlers go in before the line is configured, so an edge raised as soon as it is armed
    // already finds its handler.
    if(edge != host_models::GpioEdge::None) install_exti_handlers();
    host_board_models().gpio.configure(line, model_mode, model_pull, edge);
}

void teko_hal_gpio_init_simple(const TekoHalGpioPin* pin, TekoHalGpioMode mode) {
    teko_hal_gpio_init(pin, mode, TekoHalGpioPullNo, TekoHalGpioSpeedLow);
}

void teko_hal_gpio_write(const TekoHalGpioPin* pin, bool level) {
    host_board_models().gpio.write(line_of(pin), level);
}

bool teko_hal_gpio_read(const TekoHalGpioPin* pin) {
    return host_board_models().gpio.read(line_of(pin));
}

void teko_hal_gpio_add_int_callback(const TekoHalGpioPin* pin, TekoHalGpioIntCallback callback, void* context) {
    teko_check(callback);
    // Called for its checks only; the result is not needed.
    line_of(pin);
    // Done before the critical section opens, so the one-time setup does not run with interrupts
    // masked by this function.
    install_exti_handlers();
    TekoCriticalSection section;
    // A line takes one callback. To replace it, remove the old one first, or this check fails.
    teko_check(g_exti[pin->pin].callback == nullptr);
    g_exti[pin->pin] = {callback, context};
}

void teko_hal_gpio_remove_int_callback(const TekoHalGpioPin* pin) {
    line_of(pin);
    TekoCriticalSection section;
    // Frees the slot only. The pin keeps its mode and edge, and further interrupts on the line
    // find no callback to run.
    g_exti[pin->pin] = {nullptr, nullptr};
}
