/*
 * Simulates a battery charger chip behind an I2C register file, driven by elapsed time, bus
 * transfers and changes to the simulated supply, cell, load and temperature. An outside change
 * typically runs time up to the present first, then applies itself, solves the power balance again
 * and refreshes status and flags. One mutex guards this state, and functions ending in _locked
 * expect it to be held once the object is shared. Effects on the board collect in outputs_ and are
 * delivered after the mutex is released. An optional thread calls advance() periodically.
 */
#include "host_models/bq25798.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace host_models {

namespace {

// Register addresses.
constexpr uint8_t kRegVsysMin = 0x00;
constexpr uint8_t kRegChargeVoltage = 0x01;
constexpr uint8_t kRegChargeCurrent = 0x03;
constexpr uint8_t kRegInputCurrent = 0x06;
constexpr uint8_t kRegPrecharge = 0x08;
constexpr uint8_t kRegTermination = 0x09;
constexpr uint8_t kRegRecharge = 0x0A;
constexpr uint8_t kRegControl0 = 0x0F;
constexpr uint8_t kRegControl1 = 0x10;
constexpr uint8_t kRegControl2 = 0x11;
constexpr uint8_t kRegStatus0 = 0x1B;
constexpr uint8_t kRegStatus1 = 0x1C;
constexpr uint8_t kRegStatus2 = 0x1D;
constexpr uint8_t kRegStatus3 = 0x1E;
constexpr uint8_t kRegStatus4 = 0x1F;
constexpr uint8_t kRegFlag0 = 0x22;
constexpr uint8_t kRegFlag1 = 0x23;
constexpr uint8_t kRegFlag2 = 0x24;
constexpr uint8_t kRegFlag3 = 0x25;
constexpr uint8_t kRegFaultFlag1 = 0x27;
constexpr uint8_t kMaskOffset = 6; // 0x22.. flags, 0x28.. their masks
constexpr uint8_t kRegAdcControl = 0x2E;
constexpr uint8_t kRegIbus = 0x31;
constexpr uint8_t kRegIbat = 0x33;
constexpr uint8_t kRegVbus = 0x35;
constexpr uint8_t kRegVac1 = 0x37;
constexpr uint8_t kRegVbat = 0x3B;
constexpr uint8_t kRegVsys = 0x3D;
constexpr uint8_t kRegTs = 0x3F;
constexpr uint8_t kRegTdie = 0x41;
constexpr uint8_t kRegDpdmDriver = 0x47;
constexpr uint8_t kRegPartInformation = 0x48;

// Bits.
constexpr uint8_t kRegReset = 1u << 6;          // 0x09
constexpr uint8_t kEnableCharge = 1u << 5;      // 0x0F
constexpr uint8_t kEnableHiZ = 1u << 2;         // 0x0F
constexpr uint8_t kEnableTermination = 1u << 1; // 0x0F
constexpr uint8_t kForceIco = 1u << 3;          // 0x0F
constexpr uint8_t kWatchdogReset = 1u << 3;     // 0x10
constexpr uint8_t kWatchdogField = 0x07;        // 0x10
constexpr uint8_t kForceDetection = 1u << 7;    // 0x11
constexpr uint8_t kShipDelayOff = 1u << 0;      // 0x11 SDRV_DLY
constexpr uint8_t kAdcEnable = 1u << 7;         // 0x2E
constexpr uint8_t kAdcOneShot = 1u << 6;        // 0x2E

constexpr uint8_t kVbusPresent = 1u << 0; // status 0 and flag 0
constexpr uint8_t kAc1Present = 1u << 1;
constexpr uint8_t kPowerGood = 1u << 3;
constexpr uint8_t kWatchdogStatus = 1u << 5;
constexpr uint8_t kInputLimited = 1u << 7;

constexpr uint8_t kFlagCharge = 1u << 7; // flag 1
constexpr uint8_t kFlagVbusStatus = 1u << 4;
constexpr uint8_t kFlagThermalRegulation = 1u << 2;
constexpr uint8_t kFlagVbatPresent = 1u << 1;
constexpr uint8_t kFlagBc12Done = 1u << 0;
constexpr uint8_t kFlagAdcDone = 1u << 5; // flag 2 and status 3
constexpr uint8_t kFlagVsys = 1u << 4;

constexpr uint8_t kPowerSwitchIdle = 0;
constexpr uint8_t kPowerSwitchShutdown = 1;
constexpr uint8_t kPowerSwitchShip = 2;
constexpr uint8_t kPowerSwitchReset = 3;

// A supply below this counts as unplugged, and its voltage then reads back as zero.
constexpr uint32_t kVbusPresentMv = 3600;
constexpr double kConverterEfficiency = 0.9;
constexpr double kTrickleMa = 100;
constexpr double kTrickleBelowMv = 2200;
constexpr uint64_t kShipDelayUs = 10'000'000;
// Longest slice solved with one constant current. Longer spans are split so that the rising or
// falling cell voltage feeds back into the current.
constexpr uint64_t kStepUs = 1'000'000;
constexpr uint8_t kVbusStatusAdapter = 0x3; // VBUS_STAT: a dedicated charging port

// The reset values of the writable registers (1S cell, 4.2 V, 1 A charge, 3 A input).
constexpr std::array<uint8_t, Bq25798Model::kRegisterCount> make_defaults() {
    std::array<uint8_t, Bq25798Model::kRegisterCount> r{};
    r[kRegVsysMin] = 0x04; // 3.5 V
    r[0x01] = 0x01;        // 4200 mV
    r[0x02] = 0xA4;
    r[0x03] = 0x00; // 1000 mA
    r[0x04] = 0x64;
    r[0x05] = 0x24; // VINDPM 3.6 V
    r[0x06] = 0x01; // 3000 mA
    r[0x07] = 0x2C;
    r[kRegPrecharge] = 0xC3;   // VBAT_LOWV 71.4 %, 120 mA
    r[kRegTermination] = 0x05; // 200 mA
    r[kRegRecharge] = 0x23;    // 200 mV below the charge voltage
    r[0x0B] = 0x00;
    r[0x0C] = 0xDC;
    r[0x0D] = 0x4B;
    r[0x0E] = 0x3D;
    r[kRegControl0] = 0xA2; // EN_AUTO_IBATDIS, EN_CHG, EN_TERM
    r[kRegControl1] = 0x85; // watchdog 40 s
    r[kRegControl2] = 0x40; // AUTO_INDET_EN
    r[0x14] = 0x16;         // IBAT_REG, EN_IINDPM, EN_EXTILIM
    r[0x15] = 0xAA;
    r[0x16] = 0xC0;
    r[0x17] = 0x7A;
    r[0x18] = 0x54;
    r[kRegAdcControl] = 0x30;
    r[kRegPartInformation] = Bq25798Model::kPartInformation;
    return r;
}
constexpr auto kDefaults = make_defaults();

// Indexed by the low three bits of the control 1 register; zero seconds means disabled. The
// default 0x85 selects entry 5, 40 s.
constexpr double kWatchdogSeconds[8] = {0, 0.5, 1, 2, 20, 40, 80, 160};
// Indexed by the top two bits of the precharge register, as a fraction of the charge voltage. The
// default 0xC3 selects 0.714, so precharge ends at 0.714 * 4200 = 2998.8 mV.
constexpr double kLowVoltageFraction[4] = {0.15, 0.622, 0.667, 0.714};

// Bus writes outside these ranges are dropped, which keeps status, flags and converter readings
// under the model's control.
bool writable(uint8_t address) {
    return address <= 0x18 || (address >= 0x28 && address <= 0x30) || address == kRegDpdmDriver;
}

bool clear_on_read(uint8_t address) {
    return address >= kRegFlag0 && address <= kRegFaultFlag1;
}

// The NTC network behind TS: a 10 kOhm thermistor (B 3380) with 5.23 kOhm to the reference and
// 31.6 kOhm in parallel. TS is the voltage in percent of the reference.
double ts_percent(double celsius) {
    // The beta equation, with 2.95858e-4 being 1 / 3380. At 25 degrees the exponent is zero and
    // the result is 10000 ohm.
    const double r_ntc = 10000.0 * std::exp((1.0 / (celsius + 273.15) - 1.0 / 298.15) / 2.95858e-4);
    // The upper resistor divided by the parallel lower pair; 3.164557e-5 is 1 / 31600. At 25
    // degrees k is about 0.689, so TS comes to about 59.2 % of the reference.
    const double k = (1.0 / r_ntc + 3.164557e-5) * 5230.0;
    const double fraction_low = k / (1.0 + k); // share of the reference across the upper resistor
    return (1.0 - fraction_low) * 100.0;
}

// Rounds, saturates to the signed 16-bit range and keeps the two's complement bits, so -300 mA
// becomes 0xFED4.
uint16_t to_u16(double value) {
    return static_cast<uint16_t>(static_cast<int16_t>(std::clamp(std::lround(value), -32768L, 32767L)));
}

} // namespace

Bq25798Model::Bq25798Model(ClockUs clock, BatteryParams battery)
    : clock_(clock)
    , battery_(battery) {
    world_.battery_percent = battery_.percent();
    last_us_ = clock_();
    reset_registers_locked();
    operating_ = solve_locked();
    update_status_locked();
    // The first status update differs from the blank registers and raises flags; clearing them and
    // the outputs keeps construction from looking like an event.
    regs_[kRegFlag0] = regs_[kRegFlag1] = regs_[kRegFlag2] = regs_[kRegFlag3] = 0;
    outputs_ = {};
}

Bq25798Model::~Bq25798Model() {
    // The thread calls into this object, so it has to end before the members are destroyed.
    stop_clock_thread();
}

void Bq25798Model::set_board(ChargerBoard* board) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Held as a plain pointer and called after the lock is released, so the board must outlive a
    // delivery already in progress.
    board_ = board;
}

// ---- registers ------------------------------------------------------------------------------

void Bq25798Model::reset_registers_locked() {
    const auto status = std::array<uint8_t, 5>{
        regs_[kRegStatus0], regs_[kRegStatus1], regs_[kRegStatus2], regs_[kRegStatus3], regs_[kRegStatus4]};
    // Flags, masks and converter readings are not saved, so they return to zero here. With the
    // masks at zero, later events can pulse the interrupt again.
    regs_ = kDefaults;
    // Status follows the hardware, not the register reset.
    for(size_t i = 0; i < status.size(); i++)
        regs_[kRegStatus0 + i] = status[i];
    restart_watchdog_locked();
    power_switch_pending_ = kPowerSwitchIdle;
}

uint16_t Bq25798Model::reg16_locked(uint8_t address) const {
    // The high byte sits at the lower address: 0x01 and 0xA4 combine to 0x01A4, or 420.
    return static_cast<uint16_t>((regs_[address] << 8) | regs_[address + 1]);
}

void Bq25798Model::put16_locked(uint8_t address, uint16_t value) {
    regs_[address] = static_cast<uint8_t>(value >> 8);
    regs_[address + 1] = static_cast<uint8_t>(value);
}

void Bq25798Model::restart_watchdog_locked() {
    const double seconds = kWatchdogSeconds[regs_[kRegControl1] & kWatchdogField];
    // A deadline of zero marks the watchdog as off, which is why advance_locked tests it before
    // comparing times.
    watchdog_deadline_us_ = seconds > 0 ? clock_() + static_cast<uint64_t>(seconds * 1e6) : 0;
}

void Bq25798Model::write_register_locked(uint8_t address, uint8_t value) {
    if(address >= kRegisterCount || !writable(address)) return;
    switch(address) {
    case kRegTermination:
        // The reset bit overrides the rest of the byte: the other bits are discarded and the
        // register takes its default.
        if(value & kRegReset) {
            reset_registers_locked();
            return;
        }
        regs_[address] = value;
        return;
    case kRegControl0:
        // The bit is dropped before storing, so it reads back as zero.
        regs_[address] = static_cast<uint8_t>(value & ~kForceIco);
        // Disabling the charge also forgets a finished one, so enabling it again starts a new
        // charge instead of reporting done.
        if(!(value & kEnableCharge)) charge_done_ = false;
        return;
    case kRegControl1: {
        // Rewriting the same period without the reset bit leaves the running deadline alone. Going
        // from 0x85 to 0x80 changes the field from 5 to 0, and the restart then turns the watchdog
        // off.
        const bool period_changed = ((regs_[address] ^ value) & kWatchdogField) != 0;
        regs_[address] = static_cast<uint8_t>(value & ~kWatchdogReset);
        if(value & kWatchdogReset) regs_[kRegStatus0] &= static_cast<uint8_t>(~kWatchdogStatus);
        if((value & kWatchdogReset) || period_changed) restart_watchdog_locked();
        return;
    }
    case kRegControl2:
        // The store has to come before the action, because an immediate action clears the mode
        // bits in this register and the reset mode reloads the defaults.
        regs_[address] = static_cast<uint8_t>(value & ~kForceDetection);
        apply_power_switch_locked(value);
        return;
    case kRegAdcControl:
        regs_[address] = value;
        // Enabling the converter fills the result registers at once from the last solved operating
        // point, and a one-shot request clears its enable bit again.
        latch_adc_locked();
        return;
    default:
        regs_[address] = value;
        return;
    }
}

void Bq25798Model::apply_power_switch_locked(uint8_t value) {
    // Bits 1 and 2 select the mode and bit 0 skips the delay: 0x05 is ship mode now, 0x04 is ship
    // mode in ten seconds. Writing idle cancels a pending action.
    const uint8_t mode = (value >> 1) & 0x03;
    if(mode == kPowerSwitchIdle) {
        power_switch_pending_ = kPowerSwitchIdle;
        return;
    }
    if(!(value & kShipDelayOff)) {
        power_switch_pending_ = mode;
        // Writing a mode again while one is pending restarts the ten seconds.
        power_switch_due_us_ = clock_() + kShipDelayUs;
        return;
    }
    power_switch_pending_ = kPowerSwitchIdle;
    // The action is taken; the control field returns to idle.
    regs_[kRegControl2] &= static_cast<uint8_t>(~0x06);
    if(mode == kPowerSwitchReset) {
        // The cycle closes the battery switch and reloads the registers but leaves powered_ set,
        // so the chip keeps answering on the bus.
        reset_registers_locked();
        switch_open_ = false;
        charge_done_ = false;
        outputs_.power_cycle = true;
        return;
    }
    // Shutdown and ship mode: the battery switch opens; VBUS alone may still feed the system.
    switch_open_ = true;
    check_power_locked();
}

// ---- the analog side ------------------------------------------------------------------------

bool Bq25798Model::vbus_present_locked() const {
    return world_.vbus_mv >= kVbusPresentMv;
}

Bq25798Model::Operating Bq25798Model::solve_locked() const {
    Operating op;
    // High impedance disconnects the converter although the supply is still present. The status
    // bits use presence alone, so the two can differ.
    const bool vbus = vbus_present_locked() && !(regs_[kRegControl0] & kEnableHiZ);
    const bool cell = world_.battery_present;
    // The default field of 4 gives 2500 + 4 * 250 = 3500 mV.
    const double vsys_min = 2500.0 + (regs_[kRegVsysMin] & 0x3F) * 250.0;
    const double vreg = (reg16_locked(kRegChargeVoltage) & 0x7FF) * 10.0;
    const double load = std::max(0.0, world_.load_ma);
    op.tdie_c = world_.temperature_c + 3.0;

    // Injected voltage and current replace the cell model and are reported as given; step_locked
    // then leaves the stored charge untouched.
    if(injected_) {
        op.vbat_mv = injected_vbat_mv_;
        op.ibat_ma = injected_ibat_ma_;
        op.vsys_mv = vbus ? std::max(vsys_min, op.vbat_mv + 50) : op.vbat_mv - 20;
        op.status = op.ibat_ma > 0 ? ChargeStatus::Fast : ChargeStatus::NotCharging;
        // Input power must cover system and battery after converter losses. With no load, 1000 mA
        // into 3800 mV from a 5000 mV supply takes 3800000 / (0.9 * 5000), about 844 mA.
        if(vbus)
            op.ibus_ma =
                (op.vsys_mv * load + std::max(0.0, op.ibat_ma) * op.vbat_mv) / (kConverterEfficiency * world_.vbus_mv);
        return op;
    }

    const double ocv = battery_.ocv_mv();
    if(!vbus) {
        // Without converter input the cell carries the whole load, so its current is negative and
        // its terminal voltage sags. With the switch open the cell rests at its open-circuit
        // voltage and the system gets nothing.
        const bool connected = cell && !switch_open_;
        op.ibat_ma = connected ? -load : 0;
        op.vbat_mv = cell ? battery_.terminal_mv(op.ibat_ma) : 0;
        op.vsys_mv = connected ? op.vbat_mv - 20 : 0;
        op.vsys_regulation = false;
        return op;
    }

    // The lower of the register limit and what the supply can deliver wins; a register value of
    // 300 means 3000 mA.
    const double input_ma = std::min<double>((reg16_locked(kRegInputCurrent) & 0x1FF) * 10.0, world_.supply_max_ma);
    // mV times mA is microwatts: 5000 mV at 3000 mA leaves 13.5 W after losses.
    const double input_uw = world_.vbus_mv * input_ma * kConverterEfficiency;
    op.vsys_mv = std::max(vsys_min, (cell ? ocv : vreg) + 50);
    // A cell too low to lift the system above its minimum leaves the converter holding that
    // minimum.
    op.vsys_regulation = cell && ocv + 50 < vsys_min;
    const double system_uw = op.vsys_mv * load;
    if(!cell) {
        // No cell: the charger holds the battery pin at the charge voltage.
        op.vbat_mv = vreg;
        op.input_limited = system_uw > input_uw;
        op.ibus_ma = std::min(input_ma, system_uw / (kConverterEfficiency * world_.vbus_mv));
        return op;
    }

    // Both limits are inclusive: charging is still allowed at exactly 0 and 60 degrees.
    const bool temperature_ok = world_.temperature_c >= 0 && world_.temperature_c <= 60;
    const bool allowed = (regs_[kRegControl0] & kEnableCharge) && !switch_open_ && temperature_ok;
    double demand = 0;
    // The order matters: a forbidden charge hides a finished one, and the finished latch hides the
    // voltage phases until it is released. The phase follows from demand, so an input limit lowers
    // the current without changing the reported phase.
    if(!allowed) {
        op.status = ChargeStatus::NotCharging;
    } else if(charge_done_) {
        op.status = ChargeStatus::Done;
    } else if(ocv < kTrickleBelowMv) {
        op.status = ChargeStatus::Trickle;
        demand = kTrickleMa;
    } else if(ocv < vreg * kLowVoltageFraction[regs_[kRegPrecharge] >> 6]) {
        op.status = ChargeStatus::PreCharge;
        // The default field of 3 gives 120 mA.
        demand = (regs_[kRegPrecharge] & 0x3F) * 40.0;
    } else {
        const double charge_limit = (reg16_locked(kRegChargeCurrent) & 0x1FF) * 10.0;
        // The current at which the resistive drop lifts the terminal exactly to the charge
        // voltage. With 0.1 ohm, 4080 mV under a 4200 mV target allows 1200 mA, so a 1000 mA limit
        // still rules and the phase stays fast.
        const double constant_voltage = (vreg - ocv) / battery_.params().resistance_ohm;
        if(constant_voltage >= charge_limit) {
            op.status = ChargeStatus::Fast;
            demand = charge_limit;
        } else {
            op.status = ChargeStatus::Taper;
            // Lowering the charge voltage below the cell's open-circuit voltage makes this
            // negative; the clamp turns that into no demand instead of a discharge.
            demand = std::max(0.0, constant_voltage);
        }
    }
    // The system is served first and the cell gets the rest. If the load exceeds the input, this
    // turns negative and the cell helps out: 450000 uW of input against a 770000 uW load at 3800
    // mV gives about -84 mA.
    const double headroom = (input_uw - system_uw) / ocv;
    op.input_limited = demand > headroom;
    // The minimum lets a negative headroom through, which is how a plugged-in cell can still
    // discharge.
    op.ibat_ma = switch_open_ ? 0 : std::min(demand, headroom);
    op.vbat_mv = battery_.terminal_mv(op.ibat_ma);
    op.ibus_ma = std::min(
        input_ma, (system_uw + std::max(0.0, op.ibat_ma) * op.vbat_mv) / (kConverterEfficiency * world_.vbus_mv));
    // Charging warms the die: 1000 mA adds 4 degrees to the 3 already above ambient.
    op.tdie_c += std::max(0.0, op.ibat_ma) * 0.004;
    return op;
}

void Bq25798Model::step_locked(double seconds) {
    // The current is solved from the state at the start of the slice and held for its length. With
    // zero seconds this recomputes the operating point without moving charge.
    operating_ = solve_locked();
    if(injected_) return;
    const bool cell_connected = world_.battery_present && !switch_open_;
    if(cell_connected) battery_.flow(operating_.ibat_ma, seconds);
    world_.battery_percent = battery_.percent();
    // The default field of 5 stops the charge below 200 mA.
    const double iterm = (regs_[kRegTermination] & 0x1F) * 40.0;
    const double vreg = (reg16_locked(kRegChargeVoltage) & 0x7FF) * 10.0;
    // The default field of 3 gives (3 + 1) * 50 = 200 mV below the charge voltage.
    const double vrecharge = ((regs_[kRegRecharge] & 0x0F) + 1) * 50.0;
    if(operating_.status == ChargeStatus::Taper && operating_.ibat_ma < iterm &&
        (regs_[kRegControl0] & kEnableTermination)) {
        // Latched after the solve, so operating_ still shows the taper until the next one.
        charge_done_ = true;
    } else if(charge_done_ && battery_.ocv_mv() < vreg - vrecharge) {
        // The gap to the charge voltage keeps a full cell from restarting at once. With defaults,
        // charging resumes below 4000 mV, which the cell curve reaches at 80 %.
        charge_done_ = false;
    }
    if(!vbus_present_locked()) charge_done_ = false;
}

void Bq25798Model::advance_locked(uint64_t now_us) {
    if(now_us <= last_us_) return;
    // Time passes without effect while the chip is off, so a later power-on does not replay it.
    if(!powered_) {
        last_us_ = now_us;
        return;
    }
    uint64_t at = last_us_;
    while(at < now_us && powered_) {
        // A slice ends at the next second, the watchdog deadline or the power switch deadline,
        // whichever is first, so settings change at their exact moment within a long jump.
        uint64_t next = std::min(now_us, at + kStepUs);
        if(watchdog_deadline_us_ && watchdog_deadline_us_ > at && watchdog_deadline_us_ < next)
            next = watchdog_deadline_us_;
        if(power_switch_pending_ && power_switch_due_us_ > at && power_switch_due_us_ < next)
            next = power_switch_due_us_;
        step_locked(static_cast<double>(next - at) / 1e6);
        at = next;
        if(watchdog_deadline_us_ && at >= watchdog_deadline_us_) {
            watchdog_expiries_++;
            reset_registers_locked();
            // Set after the reset, since this bit reports the very expiry that caused it.
            regs_[kRegStatus0] |= kWatchdogStatus;
            // The reset has just cleared the masks, so the interrupt pulses even if this flag was
            // masked before.
            raise_flags_locked(kRegFlag0, kWatchdogStatus);
            // The reset computed its deadline from clock_(), which may already be at the end of
            // the jump. Counting from the expiry instead lets a 100 s jump with a 40 s period
            // expire at both 40 and 80 s.
            watchdog_deadline_us_ =
                at + static_cast<uint64_t>(kWatchdogSeconds[regs_[kRegControl1] & kWatchdogField] * 1e6);
        }
        if(power_switch_pending_ && at >= power_switch_due_us_) {
            const uint8_t mode = power_switch_pending_;
            power_switch_pending_ = kPowerSwitchIdle;
            // Replays the stored mode with the no-delay bit set, so ship mode returns as 0x05 and
            // acts immediately.
            apply_power_switch_locked(static_cast<uint8_t>((mode << 1) | kShipDelayOff));
        }
        // Checked after each slice so that an emptied cell ends the loop there.
        check_power_locked();
    }
    last_us_ = now_us;
    // Runs once per call, so phases that come and go inside a long jump raise no flags of their
    // own.
    update_status_locked();
    latch_adc_locked();
}

void Bq25798Model::update_status_locked() {
    const Operating& op = operating_;
    const bool vbus = vbus_present_locked();
    // The watchdog bit is carried over, as is the converter-done bit below, because both record
    // events that cannot be worked out from the operating point.
    uint8_t s0 = static_cast<uint8_t>(regs_[kRegStatus0] & kWatchdogStatus);
    if(vbus) s0 |= kVbusPresent | kAc1Present | kPowerGood;
    if(vbus && op.input_limited) s0 |= kInputLimited;
    uint8_t s1 = static_cast<uint8_t>(static_cast<uint8_t>(op.status) << 5);
    if(vbus) s1 |= static_cast<uint8_t>(kVbusStatusAdapter << 1) | 0x01;
    const uint8_t s2 = world_.battery_present ? 0x01 : 0x00;
    uint8_t s3 = static_cast<uint8_t>(regs_[kRegStatus3] & kFlagAdcDone);
    if(op.vsys_regulation) s3 |= kFlagVsys;
    uint8_t s4 = 0;
    // Cold and hot are separate chains with one bit at most from either: -5 sets bit 3, 5 sets bit
    // 2, 50 sets bit 1 and 65 sets bit 0. From 10 to 45 degrees no bit is set.
    if(world_.temperature_c < 0)
        s4 |= 1u << 3;
    else if(world_.temperature_c < 10)
        s4 |= 1u << 2;
    if(world_.temperature_c > 60)
        s4 |= 1u << 0;
    else if(world_.temperature_c > 45)
        s4 |= 1u << 1;

    // XOR with the previous values finds the changes, so this must happen before the registers are
    // overwritten. A bit that falls raises its flag just like one that rises.
    const uint8_t c0 = static_cast<uint8_t>(s0 ^ regs_[kRegStatus0]);
    const uint8_t c1 = static_cast<uint8_t>(s1 ^ regs_[kRegStatus1]);
    const uint8_t c2 = static_cast<uint8_t>(s2 ^ regs_[kRegStatus2]);
    const uint8_t c3 = static_cast<uint8_t>(s3 ^ regs_[kRegStatus3]);
    const uint8_t c4 = static_cast<uint8_t>(s4 ^ regs_[kRegStatus4]);
    regs_[kRegStatus0] = s0;
    regs_[kRegStatus1] = s1;
    regs_[kRegStatus2] = s2;
    regs_[kRegStatus3] = s3;
    regs_[kRegStatus4] = s4;

    if(c0) raise_flags_locked(kRegFlag0, c0);
    // Flag 1 is laid out differently from the status registers, so its bits are translated; the
    // first and fourth flag registers take the changed bits as they are.
    uint8_t f1 = 0;
    if(c1 & 0xE0) f1 |= kFlagCharge;
    if(c1 & 0x1E) f1 |= kFlagVbusStatus;
    if(c1 & 0x01) f1 |= kFlagBc12Done;
    if(c2 & 0x01) f1 |= kFlagVbatPresent;
    if(c2 & 0x04) f1 |= kFlagThermalRegulation;
    if(f1) raise_flags_locked(kRegFlag1, f1);
    if(c3 & kFlagVsys) raise_flags_locked(kRegFlag2, kFlagVsys);
    if(c4) raise_flags_locked(kRegFlag3, c4);
}

void Bq25798Model::latch_adc_locked() {
    // While disabled, the result registers keep their last readings.
    if(!(regs_[kRegAdcControl] & kAdcEnable)) return;
    const Operating& op = operating_;
    put16_locked(kRegIbus, to_u16(op.ibus_ma));
    put16_locked(kRegIbat, to_u16(op.ibat_ma));
    put16_locked(kRegVbus, to_u16(vbus_present_locked() ? world_.vbus_mv : 0));
    put16_locked(kRegVac1, to_u16(vbus_present_locked() ? world_.vbus_mv : 0));
    put16_locked(kRegVbat, to_u16(op.vbat_mv));
    put16_locked(kRegVsys, to_u16(op.vsys_mv));
    // One step is 100 / 1024 percent, so 59.2 % at 25 degrees reads as 606.
    put16_locked(kRegTs, to_u16(ts_percent(world_.temperature_c) / 0.0976563));
    // The die temperature is stored in half degrees: 28 degrees reads as 56.
    put16_locked(kRegTdie, to_u16(op.tdie_c * 2.0));
    if(regs_[kRegAdcControl] & kAdcOneShot) {
        // Clearing the enable bit freezes the one-shot result until the converter is enabled
        // again.
        regs_[kRegAdcControl] &= static_cast<uint8_t>(~kAdcEnable);
        regs_[kRegStatus3] |= kFlagAdcDone;
        raise_flags_locked(kRegFlag2, kFlagAdcDone);
    }
}

void Bq25798Model::raise_flags_locked(uint8_t flag_register, uint8_t bits) {
    regs_[flag_register] |= bits;
    // A set mask bit suppresses the pulse but not the flag. With mask 0xFE, bit 0 alone can pulse.
    // An event pulses even if its flag was still set from before.
    if(bits & ~regs_[flag_register + kMaskOffset]) outputs_.int_pulse = true;
}

void Bq25798Model::check_power_locked() {
    // Once off, the chip reports no second power-off; power_on_reset sets powered_ again.
    if(!powered_ || vbus_present_locked()) return;
    // An injected reading stands in for the cell, so the stored charge does not decide then.
    const bool empty = !injected_ && battery_.charge_mah() <= 0.0;
    if(!world_.battery_present || switch_open_ || empty) {
        powered_ = false;
        outputs_.power_off = true;
    }
}

Bq25798Model::Outputs Bq25798Model::take_outputs_locked() {
    Outputs out = outputs_;
    outputs_ = {};
    // Several interrupt causes collected since the last take count as one pulse.
    if(out.int_pulse) int_pulses_++;
    return out;
}

void Bq25798Model::deliver(const Outputs& out) {
    ChargerBoard* board;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The callbacks run without the mutex so that the board can call back into the model;
        // holding this non-recursive lock would deadlock.
        board = board_;
    }
    if(!board) return;
    if(out.int_pulse) board->charger_int_pulse();
    if(out.power_cycle) board->charger_power_cycle();
    if(out.power_off) board->charger_power_off();
}

void Bq25798Model::advance() {
    Outputs out;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        advance_locked(clock_());
        out = take_outputs_locked();
    }
    deliver(out);
}

// ---- the world ------------------------------------------------------------------------------

// A change of the world at this instant: time runs up to now, the change, then the chip's
// status, its converter readings and (when the change can affect it) the board's power follow.
template<class Change>
void Bq25798Model::change_world(Change change, bool check_power) {
    Outputs out;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The time before the change has to be simulated with the old values, or the change would
        // act retroactively.
        advance_locked(clock_());
        change();
        // A zero-length step solves the new operating point without moving charge, ready for the
        // status and converter updates.
        step_locked(0);
        update_status_locked();
        latch_adc_locked();
        if(check_power) check_power_locked();
        out = take_outputs_locked();
    }
    deliver(out);
}

void Bq25798Model::set_supply(uint32_t vbus_mv, uint32_t max_ma) {
    change_world([&] {
        const bool was_present = vbus_present_locked();
        world_.vbus_mv = vbus_mv;
        world_.supply_max_ma = max_ma;
        const bool present = vbus_present_locked();
        // Applies on the change from absent to present. A new voltage while plugged in leaves the
        // programmed limit alone.
        if(present && !was_present && (regs_[kRegControl2] & 0x40)) {
            // Input detection on a new adapter starts from a USB port's 500 mA.
            put16_locked(kRegInputCurrent, 50);
        }
        if(!present) charge_done_ = false;
    }, true);
}

void Bq25798Model::set_battery_present(bool present) {
    change_world([&] {
        world_.battery_present = present;
        // A finished charge belonged to the previous situation, so the cell is judged afresh.
        charge_done_ = false;
    }, true);
}

void Bq25798Model::set_battery_percent(double percent) {
    change_world([&] {
        battery_.set_percent(percent);
        world_.battery_percent = battery_.percent();
        charge_done_ = false;
    }, true);
}

void Bq25798Model::set_temperature(double celsius) {
    // Temperature does not decide whether the board has power, so the power check is skipped.
    change_world([&] { world_.temperature_c = celsius; }, false);
}

void Bq25798Model::set_load(double milliamps) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Nothing is delivered from here: effects raised while catching up stay in outputs_ for the
    // next delivery.
    advance_locked(clock_());
    world_.load_ma = std::max(0.0, milliamps);
    step_locked(0);
}

ChargerWorld Bq25798Model::world() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return world_;
}

void Bq25798Model::inject_battery(double vbat_mv, double ibat_ma) {
    change_world([&] {
        injected_ = true;
        injected_vbat_mv_ = vbat_mv;
        injected_ibat_ma_ = ibat_ma;
    }, false);
}

void Bq25798Model::release_battery_injection() {
    std::lock_guard<std::mutex> lock(mutex_);
    advance_locked(clock_());
    injected_ = false;
    step_locked(0);
}

void Bq25798Model::power_on_reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    reset_registers_locked();
    switch_open_ = false;
    charge_done_ = false;
    powered_ = true;
    // Skips the time spent off, so it neither drains the cell nor trips the watchdog.
    last_us_ = clock_();
    step_locked(0);
    update_status_locked();
    // The status update just before may have raised flags; they and the outputs are cleared so
    // that power-on starts without pending events.
    for(uint8_t flag = kRegFlag0; flag <= kRegFaultFlag1; flag++)
        regs_[flag] = 0;
    outputs_ = {};
}

// ---- observation ----------------------------------------------------------------------------

uint8_t Bq25798Model::reg(uint8_t address) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Unlike a bus read, this clears nothing, and an address outside the register file throws
    // std::out_of_range.
    return regs_.at(address);
}

ChargerObservation Bq25798Model::observe() const {
    std::lock_guard<std::mutex> lock(mutex_);
    ChargerObservation o{};
    // Time is not advanced here: the values are those of the last solve.
    o.vbus_mv = vbus_present_locked() ? world_.vbus_mv : 0;
    o.vbat_mv = operating_.vbat_mv;
    o.ibat_ma = operating_.ibat_ma;
    o.ibus_ma = operating_.ibus_ma;
    o.vsys_mv = operating_.vsys_mv;
    o.battery_percent = battery_.percent();
    o.status = operating_.status;
    o.battery_switch_open = switch_open_;
    o.input_limit_ma = (reg16_locked(kRegInputCurrent) & 0x1FF) * 10u;
    o.charge_limit_ma = (reg16_locked(kRegChargeCurrent) & 0x1FF) * 10u;
    o.charge_voltage_mv = (reg16_locked(kRegChargeVoltage) & 0x7FF) * 10u;
    o.charge_enabled = (regs_[kRegControl0] & kEnableCharge) != 0;
    o.watchdog_enabled = (regs_[kRegControl1] & kWatchdogField) != 0;
    o.watchdog_expiries = watchdog_expiries_;
    o.int_pulses = int_pulses_;
    return o;
}

// ---- the bus --------------------------------------------------------------------------------

bool Bq25798Model::i2c_start(bool read) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Catches up first so that the transfer sees current registers. A chip without power does not
    // acknowledge.
    advance_locked(clock_());
    if(!powered_) return false;
    // After a write start the first byte is the register address. A read start keeps the pointer
    // left by the previous transfer.
    expect_address_ = !read;
    return true;
}

bool Bq25798Model::i2c_write(uint8_t byte) {
    std::lock_guard<std::mutex> lock(mutex_);
    if(expect_address_) {
        expect_address_ = false;
        pointer_ = byte;
        return true;
    }
    // The pointer moves on after each byte, so the bytes 0x01, 0x01, 0xA4 fill registers 0x01 and
    // 0x02.
    write_register_locked(pointer_, byte);
    written_ = true;
    pointer_++;
    return true;
}

uint8_t Bq25798Model::i2c_read() {
    std::lock_guard<std::mutex> lock(mutex_);
    if(pointer_ >= kRegisterCount) {
        pointer_++;
        return 0;
    }
    // The value is copied before the clear, so the reader sees the flags it is clearing.
    const uint8_t value = regs_[pointer_];
    if(clear_on_read(pointer_)) regs_[pointer_] = 0;
    if(pointer_ == kRegStatus3) regs_[kRegStatus3] &= static_cast<uint8_t>(~kFlagAdcDone);
    pointer_++;
    return value;
}

void Bq25798Model::i2c_stop() {
    Outputs out;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        expect_address_ = false;
        if(written_) {
            // Register writes take effect at once: charge enable, limits, the battery switch.
            written_ = false;
            // Solving waits for the stop, so both halves of a 16-bit limit are in place before it
            // is used.
            step_locked(0);
            update_status_locked();
            check_power_locked();
        }
        // Taken after reads too, since catching up at the start may have raised something.
        out = take_outputs_locked();
    }
    deliver(out);
}

// ---- the clock thread -----------------------------------------------------------------------

void Bq25798Model::start_clock_thread(uint32_t step_ms) {
    std::lock_guard<std::mutex> lock(thread_mutex_);
    // A second start has no effect until the running thread has been stopped and joined.
    if(thread_.joinable()) return;
    thread_stop_ = false;
    thread_ = std::thread([this, step_ms] { clock_thread_main(step_ms); });
}

void Bq25798Model::stop_clock_thread() {
    {
        std::lock_guard<std::mutex> lock(thread_mutex_);
        thread_stop_ = true;
    }
    thread_cv_.notify_all();
    // Joined outside thread_mutex_, which the thread needs to notice the stop. A stop called from
    // the thread's own callback skips the join, as a thread cannot join itself.
    if(thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void Bq25798Model::clock_thread_main(uint32_t step_ms) {
    std::unique_lock<std::mutex> lock(thread_mutex_);
    while(!thread_stop_) {
        // An early wake-up does no harm, because advance() measures time from the clock and not
        // from the number of rounds.
        thread_cv_.wait_for(lock, std::chrono::milliseconds(step_ms));
        if(thread_stop_) break;
        // Released while the model and the board run, so a callback may stop the thread without
        // deadlocking.
        lock.unlock();
        advance();
        ChargerBoard* board;
        {
            std::lock_guard<std::mutex> model_lock(mutex_);
            board = board_;
        }
        if(board) board->charger_tick();
        lock.lock();
    }
}

} // namespace host_models
