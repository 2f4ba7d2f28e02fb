// The charger, its battery and the USB-C cable, wired to the board: the I2C bus, the INT line,
// VBUS, and the board's power (ship mode and an empty cell end the process, a system power
// reset restarts both chips).

#include "teko_hal/host_power_models.h"

#include "state_file.h"
#include "teko/core/memmgr.h"
#include "teko_hal/gpio.h"
#include "teko_hal/host_board.h"
#include "teko_hal/host_board_models.h"
#include "teko_hal/interrupt.h"
#include "teko_hal/power.h"

#include <host_kernel/kernel.h>
#include <host_kernel/sim_clock.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <sstream>

namespace {

constexpr const char* kWorldFile = "world_power";
// Ten seconds of simulation time, in microseconds.
constexpr uint64_t kSaveEveryUs = 10'000'000;

// Recursive: a change of the world can end in the board's power-off, which saves the world.
struct World {
    std::recursive_mutex mutex;
    // These defaults apply to each value the state file lacks or holds in an unusable form.
    HostUsbCharger charger = HostUsbCharger::Pd5V9VPps;
    uint8_t cc_line = 1;
    bool battery_present = true;
    // A copy from the last load or save; the charger model holds the live value.
    double battery_percent = 80.0;
    double temperature_c = 25.0;
    double load_ma = 150.0;
    uint64_t saved_at_us = 0;
};

World& world() {
    static World* instance = new World();
    return *instance;
}

uint32_t charger_int_line() {
    return host_models::gpio_line(gpio_charger_int.port, gpio_charger_int.pin);
}

// None shares the default profile only to complete the switch: apply_charger_locked unplugs the
// source in that case and does not ask for a profile.
host_models::PdSourceProfile profile_of(HostUsbCharger charger) {
    switch(charger) {
    case HostUsbCharger::Pd5V:
        return host_models::pd_profile_5v();
    case HostUsbCharger::Pd5V9VPps:
        return host_models::pd_profile_5v_9v_pps();
    case HostUsbCharger::TypeC1500mA:
        return host_models::pd_profile_type_c_1a5();
    case HostUsbCharger::TypeCDefault:
    case HostUsbCharger::None:
        break;
    }
    return host_models::pd_profile_type_c_default();
}

// The battery's charge moves with time: read it back from the model before saving.
void save_locked(World& w) {
    MemmgrHostAllocScope scope;
    w.battery_percent = host_power_models().charger.world().battery_percent;
    char text[256];
    // load_locked matches these keys by name, so a renamed or added key has to change in both
    // places.
    std::snprintf(text, sizeof(text),
        "charger=%s\ncc_line=%u\nbattery_present=%d\nbattery_percent=%.3f\ntemperature=%.2f\nload_ma=%.1f\n",
        host_usb_charger_name(w.charger), w.cc_line, w.battery_present ? 1 : 0, w.battery_percent, w.temperature_c,
        w.load_ma);
    state_file_write(kWorldFile, text);
    // Every save restarts the periodic interval, whether it came from the tick or from a setter.
    w.saved_at_us = sim_clock_now_us();
}

// Each line stands alone: one without '=', with an unknown key or with a value out of range is
// skipped, and that field keeps its present value. The order of lines matters only when a key is
// repeated, where the last valid one wins.
void load_locked(World& w) {
    auto content = state_file_read(kWorldFile);
    if(!content) return;
    std::istringstream lines(*content);
    std::string line;
    while(std::getline(lines, line)) {
        const size_t equals = line.find('=');
        if(equals == std::string::npos) continue;
        const std::string key = line.substr(0, equals);
        const std::string value = line.substr(equals + 1);
        double number = 0;
        // sscanf accepts a leading number and ignores what follows it, so "80.5x" reads as 80.5.
        const bool numeric = std::sscanf(value.c_str(), "%lf", &number) == 1;
        if(key == "charger") {
            // An unknown name leaves w.charger unchanged, as the lookup writes its output only on
            // a match.
            host_usb_charger_from_name(value, &w.charger);
        } else if(key == "cc_line" && numeric && (number == 1 || number == 2)) {
            w.cc_line = static_cast<uint8_t>(number);
        } else if(key == "battery_present" && numeric) {
            w.battery_present = number != 0;
        } else if(key == "battery_percent" && numeric && number >= 0 && number <= 100) {
            w.battery_percent = number;
        } else if(key == "temperature" && numeric && number > -40 && number < 120) {
            w.temperature_c = number;
        } else if(key == "load_ma" && numeric && number >= 0) {
            w.load_ma = number;
        }
    }
}

// Brings the source model in line with the world; the caller holds the world's mutex.
void apply_charger_locked(const World& w) {
    HostPowerModels& models = host_power_models();
    if(w.charger == HostUsbCharger::None)
        models.source.unplug();
    else
        models.source.plug(profile_of(w.charger), w.cc_line);
}

// Joins the two models: the voltage and current limit the source reports on VBUS become the
// charger's supply.
void on_vbus(uint32_t millivolts, uint32_t max_milliamps, void*) {
    host_power_models().charger.set_supply(millivolts, max_milliamps);
}

class Board final : public host_models::ChargerBoard {
public:
    // Pulls the line low and lets go at once; the pull-up set in host_power_models_start then
    // returns it to high, so the firmware sees a falling and a rising edge.
    void charger_int_pulse() override {
        host_models::GpioModel& gpio = host_board_models().gpio;
        gpio.drive_external(charger_int_line(), host_models::GpioDrive::Low);
        gpio.drive_external(charger_int_line(), host_models::GpioDrive::Released);
    }
    void charger_power_off() override {
        // _exit runs no destructors or exit handlers and does not flush stdio, so the world is
        // saved and stdout flushed by hand first.
        host_power_world_save();
        std::fflush(stdout);
        _exit(kHostExitPoweredOff);
    }
    void charger_power_cycle() override {
        // Saved before the restart so that the next start loads the present battery charge instead
        // of an older one.
        host_power_world_save();
        // Both chips lose power: the co-processor restarts with the microcontroller.
        teko_hal_power_reset_917(false);
        host_board_reset();
    }
    void charger_tick() override {
        World& w = world();
        std::lock_guard<std::recursive_mutex> lock(w.mutex);
        // Without a state folder there is no periodic save. Otherwise one is due ten seconds after
        // the last: saved at 4,000,000 us, the next comes with the first tick at or after
        // 14,000,000 us.
        if(!host_board_config().state_dir.empty() && sim_clock_now_us() - w.saved_at_us >= kSaveEveryUs) save_locked(w);
    }
};

Board& board() {
    static Board* instance = new Board();
    return *instance;
}

} // namespace

HostPowerModels::HostPowerModels()
    : charger(sim_clock_now_us)
    , ucpd(TekoHalInterruptIdUcpd, kernel_irq_raise, sim_clock_now_us)
    , source(ucpd, sim_clock_now_us) {}

HostPowerModels& host_power_models(void) {
    // The lambda keeps the host allocation scope around the construction alone, which happens
    // once, on the first call.
    static HostPowerModels* models = [] {
        MemmgrHostAllocScope scope;
        return new HostPowerModels();
    }();
    return *models;
}

void host_power_models_start(void) {
    static std::once_flag once;
    // Later calls do nothing, so the stored world is loaded into the models only once.
    std::call_once(once, [] {
        MemmgrHostAllocScope scope;
        HostPowerModels& models = host_power_models();
        HostBoardModels& board_models = host_board_models();
        // INT is open-drain, pulled up on the board.
        board_models.gpio.set_board_pull(charger_int_line(), host_models::GpioPull::Up);
        World& w = world();
        std::lock_guard<std::recursive_mutex> lock(w.mutex);
        // Loading comes first, as the setters below hand the loaded or default values to the
        // charger model.
        load_locked(w);
        models.charger.set_battery_present(w.battery_present);
        models.charger.set_battery_percent(w.battery_percent);
        models.charger.set_temperature(w.temperature_c);
        models.charger.set_load(w.load_ma);
        models.charger.set_board(&board());
        board_models.i2c1.attach(host_models::Bq25798Model::kAddress7, &models.charger);
        // Set before the cable is applied, so a VBUS change caused by plugging in reaches the
        // charger.
        models.source.set_vbus_listener(on_vbus, nullptr);
        apply_charger_locked(w);
        models.source.start();
        // Started once the battery, board and source are set up. A charger_tick from another
        // thread waits for the mutex held here until the first save is done.
        models.charger.start_clock_thread();
        save_locked(w);
    });
}

// These names are also stored in the state file, so changing one makes an older file's charger
// entry unknown.
const char* host_usb_charger_name(HostUsbCharger charger) {
    switch(charger) {
    case HostUsbCharger::None:
        return "none";
    case HostUsbCharger::Pd5V:
        return "5V";
    case HostUsbCharger::Pd5V9VPps:
        return "5V9VPPS";
    case HostUsbCharger::TypeC1500mA:
        return "TypeC1.5A";
    case HostUsbCharger::TypeCDefault:
        return "TypeC";
    }
    return "none";
}

// Compares with the names host_usb_charger_name gives, so both directions stay in step. The match
// is exact, including case, and a new charger must be added to the list here to be found. On
// failure the output is left alone.
bool host_usb_charger_from_name(const std::string& name, HostUsbCharger* charger) {
    for(HostUsbCharger candidate : {HostUsbCharger::None, HostUsbCharger::Pd5V, HostUsbCharger::Pd5V9VPps,
            HostUsbCharger::TypeC1500mA, HostUsbCharger::TypeCDefault}) {
        if(name == host_usb_charger_name(candidate)) {
            *charger = candidate;
            return true;
        }
    }
    return false;
}

void host_power_world_set_charger(HostUsbCharger charger, uint8_t cc_line) {
    MemmgrHostAllocScope scope;
    World& w = world();
    std::lock_guard<std::recursive_mutex> lock(w.mutex);
    w.charger = charger;
    w.cc_line = cc_line == 2 ? 2 : 1;
    apply_charger_locked(w);
    save_locked(w);
}

HostUsbCharger host_power_world_charger(void) {
    World& w = world();
    std::lock_guard<std::recursive_mutex> lock(w.mutex);
    return w.charger;
}

void host_power_world_set_battery_present(bool present) {
    MemmgrHostAllocScope scope;
    World& w = world();
    std::lock_guard<std::recursive_mutex> lock(w.mutex);
    w.battery_present = present;
    save_locked(w);
    host_power_models().charger.set_battery_present(present);
}

void host_power_world_set_battery_percent(double percent) {
    MemmgrHostAllocScope scope;
    World& w = world();
    std::lock_guard<std::recursive_mutex> lock(w.mutex);
    // The model must change before the save, because save_locked reads the percentage back from
    // it; in the other order the old charge would be stored.
    host_power_models().charger.set_battery_percent(percent);
    save_locked(w);
}

void host_power_world_set_temperature(double celsius) {
    MemmgrHostAllocScope scope;
    World& w = world();
    std::lock_guard<std::recursive_mutex> lock(w.mutex);
    w.temperature_c = celsius;
    host_power_models().charger.set_temperature(celsius);
    save_locked(w);
}

void host_power_world_set_load(double milliamps) {
    MemmgrHostAllocScope scope;
    World& w = world();
    std::lock_guard<std::recursive_mutex> lock(w.mutex);
    // A negative load becomes 0, in keeping with load_locked, which ignores negative values.
    w.load_ma = milliamps < 0 ? 0 : milliamps;
    host_power_models().charger.set_load(w.load_ma);
    save_locked(w);
}

void host_power_world_save(void) {
    World& w = world();
    std::lock_guard<std::recursive_mutex> lock(w.mutex);
    save_locked(w);
}
