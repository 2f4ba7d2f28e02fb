// The device models of the simulated board, wired to the HAL's interrupt lines and pins.

#include "teko_hal/host_board_models.h"

#include "state_file.h"
#include "teko/core/memmgr.h"
#include "teko_hal/gpio.h"
#include "teko_hal/host_board.h"
#include "teko_hal/interrupt.h"

#include <host_kernel/kernel.h>
#include <host_kernel/sim_clock.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace {

constexpr const char* kWorldFile = "world";
constexpr double kDefaultLux = 250.0;
constexpr double kDefaultIrRatio = 0.2;

uint32_t line_of(const TekoHalGpioPin& pin) {
    return host_models::gpio_line(pin.port, pin.pin);
}

// The simulated surroundings. The mutex covers both values and is also held while they are pushed
// to the sensor and saved, so the three copies change together.
struct World {
    std::mutex mutex;
    double lux = kDefaultLux;
    double ir_ratio = kDefaultIrRatio;
};

World& world() {
    static World* instance = new World();
    return *instance;
}

// The caller holds w.mutex. The text has to stay readable by the sscanf in world_load, for example
// "lux=250.000" and "ir_ratio=0.2000" on two lines.
void world_save_locked(const World& w) {
    char text[96];
    std::snprintf(text, sizeof(text), "lux=%.3f\nir_ratio=%.4f\n", w.lux, w.ir_ratio);
    state_file_write(kWorldFile, text);
}

void world_load() {
    World& w = world();
    std::lock_guard<std::mutex> lock(w.mutex);
    if(auto content = state_file_read(kWorldFile)) {
        double lux = 0, ratio = 0;
        // The space in the format matches the newline between the two saved lines. Both values
        // must parse and be non-negative, otherwise the pair is dropped and the current values
        // stay.
        if(std::sscanf(content->c_str(), "lux=%lf ir_ratio=%lf", &lux, &ratio) == 2 && lux >= 0 && ratio >= 0) {
            w.lux = lux;
            w.ir_ratio = ratio;
        }
    }
    // Pushed even when nothing was loaded, so that the sensor starts from the defaults held here.
    host_board_models().light_sensor.set_lux(w.lux);
    host_board_models().light_sensor.set_ir_ratio(w.ir_ratio);
}

}  // namespace

// Members are initialised in the order the class declares them, so the USART and GPIO models have
// to be declared ahead of coproc if its constructor uses them.
HostBoardModels::HostBoardModels()
    : usart1("USART1", TekoHalInterruptIdUsart1, kernel_irq_raise)
    , usart2("USART2", TekoHalInterruptIdUsart2, kernel_irq_raise)
    , gpio(TekoHalInterruptIdExti0, kernel_irq_raise)
    , i2c1("I2C1")
    , light_sensor(sim_clock_now_us)
    , coproc(usart1, usart2, gpio,
          host_models::CoprocLinkPins{
              line_of(gpio_917_irq), line_of(gpio_917_reset), line_of(gpio_917_boot_select)}) {
    for(uint32_t i = 0; i < teko_hal_gpio_named_pins_count; i++) {
        gpio.set_name(line_of(*teko_hal_gpio_named_pins[i].pin), teko_hal_gpio_named_pins[i].name);
    }
    // The board's resistors: PA0 is an open-drain line with a pull-up; the co-processor's reset
    // line is pulled up so that the chip runs while the pin is not driven.
    gpio.set_board_pull(line_of(gpio_917_irq), host_models::GpioPull::Up);
    gpio.set_board_pull(line_of(gpio_917_reset), host_models::GpioPull::Up);
    // Pulled down, so the boot select line rests low until something drives it.
    gpio.set_board_pull(line_of(gpio_917_boot_select), host_models::GpioPull::Down);
    i2c1.attach(host_models::Bh1730Model::kAddress7, &light_sensor);
}

HostBoardModels& host_board_models(void) {
    // Built on the first call and never destroyed, so references handed to other model sets stay
    // valid until the process ends.
    static HostBoardModels* models = [] {
        // Model memory and threads belong to the host, not to the firmware heap.
        MemmgrHostAllocScope scope;
        return new HostBoardModels();
    }();
    return *models;
}

// An explicit socket setting wins over the default in the state folder. With neither, the result
// is empty.
std::string host_board_coproc_socket(void) {
    const HostBoardConfig& config = host_board_config();
    if(!config.coproc_socket.empty()) return config.coproc_socket;
    return host_board_state_path("coproc.sock");
}

// The configuration has to be in place before this call, because the throttle and the socket path
// are taken from it here.
void host_board_models_start(void) {
    MemmgrHostAllocScope scope;
    HostBoardModels& models = host_board_models();
    const HostBoardConfig& config = host_board_config();
    models.usart1.set_throttle(config.serial_throttle);
    models.usart2.set_throttle(config.serial_throttle);
    world_load();
    models.coproc.set_socket(host_board_coproc_socket());
}

void host_board_world_set_lux(double lux) {
    World& w = world();
    std::lock_guard<std::mutex> lock(w.mutex);
    // Negative light is clamped to 0, which also keeps the saved file acceptable to world_load, as
    // that rejects negative numbers.
    w.lux = lux < 0 ? 0 : lux;
    host_board_models().light_sensor.set_lux(w.lux);
    world_save_locked(w);
}

double host_board_world_lux(void) {
    World& w = world();
    std::lock_guard<std::mutex> lock(w.mutex);
    return w.lux;
}

void host_board_world_set_ir_ratio(double ratio) {
    World& w = world();
    std::lock_guard<std::mutex> lock(w.mutex);
    // Clamped like the light level, for the same reason.
    w.ir_ratio = ratio < 0 ? 0 : ratio;
    host_board_models().light_sensor.set_ir_ratio(w.ir_ratio);
    world_save_locked(w);
}
