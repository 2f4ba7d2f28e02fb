#pragma once
// The BQ25798 buck-boost charger with its battery, at register level on the I2C bus.
//
// - Register file with the chip's reset values (REG_RST in 0x09 restores them). 16-bit registers
//   are most significant byte first; multi-byte accesses auto-increment.
// - Status 0x1B..0x1F and faults 0x20..0x21 follow the supply, the battery and the charge state;
//   every change of a status bit sets its flag in 0x22..0x25 (cleared on read). A newly set flag
//   whose mask bit (0x28..0x2B) is clear pulses INT low.
// - Charge state machine from VBUS, the battery, EN_CHG, EN_HIZ, the temperature and the limits:
//   not charging, trickle, pre-charge, fast (constant current), taper (constant voltage), done.
//   Re-charge starts when the cell drops below the charge voltage less the re-charge offset.
// - ADC: continuous or one-shot (0x2E); values from the world: IBUS, IBAT (signed), VBUS, VBAT,
//   VSYS, TS (the NTC divider in 0.0976563 % steps), TDIE (0.5 degree steps).
// - Watchdog (0x10 bits 2..0, 40 s after reset): WD_RST restarts it; on expiry the registers
//   return to their reset values and the WD flag is set.
// - SDRV_CTRL (0x11 bits 2..1), after 10 s unless SDRV_DLY (bit 0) is set: shutdown and ship mode
//   open the battery switch (the board loses power unless VBUS feeds it, and then loses it when
//   VBUS goes); system power reset cycles the power of the whole board.
// - The battery and supply follow the simulation clock: the cell's charge integrates the current
//   (system load, charging from the input power available), so hours pass in a jump of the clock.
//   A direct-injection mode sets VBAT and IBAT exactly.

#include "host_models/battery.h"
#include "host_models/i2c_bus.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace host_models {

// What the charger does to the rest of the board. Called without the model's lock held.
class ChargerBoard {
public:
    virtual ~ChargerBoard() = default;
    // INT is pulled low for about 256 us.
    virtual void charger_int_pulse() = 0;
    // The battery switch opened with no VBUS, or the cell is empty: the board has no power.
    virtual void charger_power_off() = 0;
    // System power reset: both chips lose power for a moment and start again.
    virtual void charger_power_cycle() = 0;
    // Called on every step of the model's own clock thread (world persistence and the like).
    virtual void charger_tick() {}
};

enum class ChargeStatus : uint8_t {
    NotCharging = 0,
    Trickle = 1,
    PreCharge = 2,
    Fast = 3,
    Taper = 4,
    TopOff = 6,
    Done = 7,
};

struct ChargerWorld {
    uint32_t vbus_mv = 0;       // supply voltage, 0 = nothing plugged
    uint32_t supply_max_ma = 0; // what the supply can deliver
    bool battery_present = true;
    double battery_percent = 80.0;
    double temperature_c = 25.0; // battery and board
    double load_ma = 150.0;      // the system's draw at VSYS
};

struct ChargerObservation {
    uint32_t vbus_mv;
    double vbat_mv;
    double ibat_ma; // positive while charging
    double ibus_ma;
    double vsys_mv;
    double battery_percent;
    ChargeStatus status;
    bool battery_switch_open; // shutdown or ship mode
    uint32_t input_limit_ma;
    uint32_t charge_limit_ma;
    uint32_t charge_voltage_mv;
    bool charge_enabled;
    bool watchdog_enabled;
    uint64_t watchdog_expiries;
    uint64_t int_pulses;
};

class Bq25798Model final : public I2cDevice {
public:
    static constexpr uint8_t kAddress7 = 0x6B;        // 0xD6 in the 8-bit form
    static constexpr uint8_t kPartInformation = 0x19; // part number 011, revision 001
    static constexpr size_t kRegisterCount = 0x49;

    using ClockUs = uint64_t (*)();
    explicit Bq25798Model(ClockUs clock, BatteryParams battery = {});
    ~Bq25798Model() override;
    Bq25798Model(const Bq25798Model&) = delete;
    Bq25798Model& operator=(const Bq25798Model&) = delete;

    void set_board(ChargerBoard* board);
    // A thread that follows the simulation clock in steps of `step_ms`, so that timed events
    // (watchdog, a drained cell, a delayed ship mode) happen without bus traffic.
    void start_clock_thread(uint32_t step_ms = 250);
    void stop_clock_thread();

    // ---- the world ----
    void set_supply(uint32_t vbus_mv, uint32_t max_ma);
    void set_battery_present(bool present);
    void set_battery_percent(double percent);
    void set_temperature(double celsius);
    void set_load(double milliamps);
    ChargerWorld world() const;
    // Exact battery readings (VBAT, IBAT) for table tests; the charge stops moving meanwhile.
    void inject_battery(double vbat_mv, double ibat_ma);
    void release_battery_injection();
    // Leaves every register at its reset value and clears the battery switch: a new board start.
    void power_on_reset();

    // ---- observation ----
    uint8_t reg(uint8_t address) const;
    ChargerObservation observe() const;
    // Brings the model up to the simulation clock now.
    void advance();

    // ---- I2cDevice ----
    bool i2c_start(bool read) override;
    bool i2c_write(uint8_t byte) override;
    uint8_t i2c_read() override;
    void i2c_stop() override;

private:
    struct Outputs {
        bool int_pulse = false;
        bool power_off = false;
        bool power_cycle = false;
    };
    struct Operating {
        double vbat_mv = 0;
        double ibat_ma = 0;
        double ibus_ma = 0;
        double vsys_mv = 0;
        double tdie_c = 25;
        ChargeStatus status = ChargeStatus::NotCharging;
        bool input_limited = false;
        bool vsys_regulation = false;
    };

    void reset_registers_locked();
    void advance_locked(uint64_t now_us);
    void step_locked(double seconds);
    Operating solve_locked() const;
    void update_status_locked();
    void latch_adc_locked();
    void raise_flags_locked(uint8_t flag_register, uint8_t bits);
    void write_register_locked(uint8_t address, uint8_t value);
    void apply_power_switch_locked(uint8_t mode);
    void check_power_locked();
    void restart_watchdog_locked();
    Outputs take_outputs_locked();
    void deliver(const Outputs& outputs);
    template<class Change>
    void change_world(Change change, bool check_power);
    void clock_thread_main(uint32_t step_ms);

    uint16_t reg16_locked(uint8_t address) const;
    void put16_locked(uint8_t address, uint16_t value);
    bool vbus_present_locked() const;

    const ClockUs clock_;
    mutable std::mutex mutex_;
    ChargerBoard* board_ = nullptr;
    std::array<uint8_t, kRegisterCount> regs_{};
    uint8_t pointer_ = 0;
    bool expect_address_ = false;
    bool written_ = false; // a register was written in this transfer
    Battery battery_;
    ChargerWorld world_;
    bool injected_ = false;
    double injected_vbat_mv_ = 0;
    double injected_ibat_ma_ = 0;
    Operating operating_;
    bool charge_done_ = false;
    bool switch_open_ = false;
    bool powered_ = true;
    uint64_t last_us_ = 0;
    uint64_t watchdog_deadline_us_ = 0;
    uint64_t power_switch_due_us_ = 0;
    uint8_t power_switch_pending_ = 0;
    uint64_t watchdog_expiries_ = 0;
    uint64_t int_pulses_ = 0;
    Outputs outputs_;

    std::mutex thread_mutex_;
    std::condition_variable thread_cv_;
    bool thread_stop_ = false;
    std::thread thread_;
};

} // namespace host_models
