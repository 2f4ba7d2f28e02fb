#pragma once
// GPIO lines and external interrupts.

#include <cstdint>

typedef enum {
    TekoHalGpioPortA = 0,
    TekoHalGpioPortB,
    TekoHalGpioPortC,
    TekoHalGpioPortD,
    TekoHalGpioPortE,
    TekoHalGpioPortF,
    TekoHalGpioPortG,
    TekoHalGpioPortH,
    TekoHalGpioPortI,
    TekoHalGpioPortMax,
} TekoHalGpioPort;

typedef struct {
    uint8_t port;  // TekoHalGpioPort
    uint8_t pin;   // 0 .. 15
} TekoHalGpioPin;

typedef enum {
    TekoHalGpioModeInput = 0,
    TekoHalGpioModeOutputPushPull,
    TekoHalGpioModeOutputOpenDrain,
    TekoHalGpioModeInterruptRise,
    TekoHalGpioModeInterruptFall,
    TekoHalGpioModeInterruptRiseFall,
    TekoHalGpioModeAnalog,
} TekoHalGpioMode;

typedef enum {
    TekoHalGpioPullNo = 0,
    TekoHalGpioPullUp,
    TekoHalGpioPullDown,
} TekoHalGpioPull;

typedef enum {
    TekoHalGpioSpeedLow = 0,
    TekoHalGpioSpeedMedium,
    TekoHalGpioSpeedHigh,
    TekoHalGpioSpeedVeryHigh,
} TekoHalGpioSpeed;

// Runs in interrupt context.
typedef void (*TekoHalGpioIntCallback)(void* context);

// The board's named lines.
extern const TekoHalGpioPin gpio_917_irq;          // PA0, open-drain, shared with the co-processor
extern const TekoHalGpioPin gpio_917_reset;        // low holds the co-processor in reset
extern const TekoHalGpioPin gpio_917_boot_select;  // high: the co-processor boots its ROM loader
extern const TekoHalGpioPin gpio_en_front_disp;
extern const TekoHalGpioPin gpio_en_back_disp;
extern const TekoHalGpioPin gpio_en_audio;
extern const TekoHalGpioPin gpio_audio_ctrl;       // the amplifier's control line (NS4168 CTRL)
extern const TekoHalGpioPin gpio_back_disp_dc;
extern const TekoHalGpioPin gpio_back_disp_frame;
extern const TekoHalGpioPin gpio_charger_int;
extern const TekoHalGpioPin gpio_front_power_good;

typedef struct {
    const char* name;
    const TekoHalGpioPin* pin;
} TekoHalGpioNamedPin;

extern const TekoHalGpioNamedPin teko_hal_gpio_named_pins[];
extern const uint32_t teko_hal_gpio_named_pins_count;

void teko_hal_gpio_init(const TekoHalGpioPin* pin, TekoHalGpioMode mode, TekoHalGpioPull pull, TekoHalGpioSpeed speed);
// No pull, low speed.
void teko_hal_gpio_init_simple(const TekoHalGpioPin* pin, TekoHalGpioMode mode);
void teko_hal_gpio_write(const TekoHalGpioPin* pin, bool level);
bool teko_hal_gpio_read(const TekoHalGpioPin* pin);
// Registers the edge handler of the pin's interrupt line (the edge comes from the pin's mode).
// The line must be free: one handler per pin number, as on the microcontroller.
void teko_hal_gpio_add_int_callback(const TekoHalGpioPin* pin, TekoHalGpioIntCallback callback, void* context);
// Callable from inside the pin's own handler.
void teko_hal_gpio_remove_int_callback(const TekoHalGpioPin* pin);
