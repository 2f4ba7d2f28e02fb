/*
 * Runs the power service on one event loop: a periodic tick reads the charger over I2C, refreshes
 * a shared snapshot and publishes changes, while the charger's interrupt line and the USB PD sink
 * feed the same loop. Other threads put requests into a small queue and mostly block until the
 * loop has answered, so charger and PD state is changed by one thread and needs no mutex. Limits
 * are kept in the service as well as in the charger, which lets a charger that was lost and found
 * again be set up as before. Power-off and resets of this processor are announced to subscribers
 * before they happen.
 */
#include "power/power.h"

#include "bq25798/bq25798.h"
#include "power/power_battery.h"
#include "power/power_usb_pd.h"
#include "teko/core/check.h"
#include "teko/core/event_flag.h"
#include "teko/core/event_loop.h"
#include "teko/core/event_loop_timer.h"
#include "teko/core/log.h"
#include "teko/core/record.h"
#include "teko_hal/cortex.h"
#include "teko_hal/gpio.h"
#include "teko_hal/nvm.h"
#include "teko_hal/power.h"
#include "teko_hal/teko_hal.h"

#include <atomic>

#define TAG "PowerSrv"

namespace {

// Also the retry interval while the charger is absent or its readings fail.
constexpr uint32_t kUpdatePeriodMs = 1000;
// With four messages waiting, a request blocks its sender until there is room, whereas a PD update
// is handled directly instead.
constexpr uint32_t kQueueSize = 4;
constexpr uint32_t kInputCurrentAtStartMa = 500;
constexpr uint32_t kChargeCurrentAtStartMa = 1500;
constexpr uint32_t kChargeCurrentMaxMa = 1500;
constexpr uint32_t kChargeVoltageMv = 4200;
constexpr uint32_t kPdStartVoltageMv = 5000;
constexpr uint32_t kPdHighVoltageMv = 9000;
constexpr uint32_t kHardwareResetWaitMs = 100;

TekoHalI2cBusHandle* const kBus = &teko_hal_i2c_handle_bus1;

typedef enum {
    PowerMessageTypeOff = 0,
    PowerMessageTypeReboot = 1,
    PowerMessageTypeGetInfo = 2,
    PowerMessageTypeIsUsbConnected = 3,
    PowerMessageTypeIsBatteryReady = 4,
    PowerMessageTypeChargeEnable = 5,
    PowerMessageTypeSetChargeCurrent = 6,
    PowerMessageTypePdGetInfo = 7,
    PowerMessageTypePdRequest = 8,
    PowerMessageTypeUsbPdUpdate = 9,
} PowerMessageType;

// One queue entry. The type decides which union member is valid; the pointer members refer to the
// requester's own memory, which stays valid because the requester is blocked on the lock until the
// answer is written.
typedef struct {
    PowerMessageType type;
    TekoApiLock lock; // null: nobody waits
    union {
        PowerInfo* info;
        PowerPdInfo* pd_info;
        bool* result;
        bool enable;
        uint32_t value; // charge current (mA) or requested PD voltage (mV)
        PowerRebootMode reboot_mode;
        struct {
            uint32_t voltage_mv;
            uint32_t current_ma;
        } usb_pd;
    };
} PowerMessage;

// The charger's interrupt flags in the order they are printed.
struct IrqName {
    uint32_t flag;
    const char* name;
};
// Flags are bit masks, so one read of the charger can match several rows and log several names.
constexpr IrqName kIrqNames[] = {
    {Bq25798IrqVbusPresent, "Vbus present"},
    {Bq25798IrqAc1Present, "AC1 present"},
    {Bq25798IrqAc2Present, "AC2 present"},
    {Bq25798IrqPowerGood, "Power good"},
    {Bq25798IrqPoorSource, "Poor source"},
    {Bq25798IrqWatchdog, "Watchdog"},
    {Bq25798IrqVindpm, "Vindpm Votg"},
    {Bq25798IrqIindpm, "Iindpm Iotg"},
    {Bq25798IrqBc12Done, "BC1.2 done"},
    {Bq25798IrqVbatPresent, "Vbat present"},
    {Bq25798IrqThermalRegulation, "Thermal regulation"},
    {Bq25798IrqVbusStatus, "Vbus status"},
    {Bq25798IrqIcoStatus, "ICO status"},
    {Bq25798IrqChargeStatus, "Charge status"},
    {Bq25798IrqTopOffTimer, "Top off timer"},
    {Bq25798IrqPreChargeTimer, "Pre charge timer"},
    {Bq25798IrqTrickleChargeTimer, "Trickle charge timer"},
    {Bq25798IrqFastChargeTimer, "Fast charge timer"},
    {Bq25798IrqVsysMin, "Vsys min regulation"},
    {Bq25798IrqAdcDone, "ADC done"},
    {Bq25798IrqDpdmDone, "DP DM done"},
    {Bq25798IrqThermalShutdown, "Thermal shutdown"},
    {Bq25798IrqThermalWarm, "Thermal warm"},
    {Bq25798IrqThermalCool, "Thermal cool"},
    {Bq25798IrqThermalCold, "Thermal cold"},
    {Bq25798IrqVbatOtgLow, "Vbat OTG low"},
};

} // namespace

// The service's state. Charger and PD fields are changed on the thread that runs the loop; other
// threads get at them through message_queue.
struct Power {
    TekoEventLoop* event_loop;
    TekoMessageQueue* message_queue;
    TekoSemaphore* gpio_semaphore;
    PowerUsbPd* usb_pd;
    TekoMessageQueue* usb_pd_queue;
    TekoPubSub* event_pubsub;
    std::atomic<bool> battery_ready;
    // Atomic because power_off reads it directly on the caller's thread.
    std::atomic<bool> usb_connected;
    // Set once when the PD sink is started and not cleared afterwards, so a charger that is lost
    // and found again does not start the sink a second time.
    bool pd_initialized;
    // False means the next tick begins with detection and a full setup before it reads anything.
    bool charger_alive;
    // The snapshot that power_get_info hands out. It keeps its last values while the charger
    // cannot be read.
    PowerInfo info;
    PowerPdInfo pd_info;
    // The limit last reported by the PD sink, or 500 mA before any report. It is kept here so that
    // it can be written again after a charger reset or when VBUS returns.
    uint32_t input_current_limit;
    uint32_t charger_current_limit;
    bool charger_enabled;
    PowerBatteryState battery_state;
    // Set when shipping mode was asked for while USB was still connected; power_update_info
    // completes the step once VBUS is gone.
    bool shipping_mode_wait;
};

namespace {

// The event lives on this stack frame, so a subscriber that needs it after its callback has to
// keep a copy.
void power_publish(Power* power, PowerEventType type) {
    PowerEvent event = {type};
    teko_pubsub_publish(power->event_pubsub, &event);
}

// Called with every reading but publishes on a change only. The new value is stored before the
// event goes out, so a subscriber never sees the event ahead of the state.
void power_set_battery_ready(Power* power, bool present, const char* present_text) {
    if(present == power->battery_ready) return;
    power->battery_ready = present;
    TEKO_LOG_I(TAG, "%s", present ? present_text : "Battery is not present");
    power_publish(power, present ? PowerEventBatteryPresent : PowerEventBatteryNotPresent);
}

// Whichever path sees the change first tells the subscribers.
void power_set_usb_connected(Power* power, bool connected) {
    if(connected == power->usb_connected) return;
    power->usb_connected = connected;
    power_publish(power, PowerEventUsbConnectionStateUpdate);
}

// On the power thread, before anything that ends the run: settings changed a moment ago are
// written by their services' subscribers first.
void power_announce_shutdown(Power* power) {
    power_publish(power, PowerEventShutdownPending);
}

// The announcement has to come first, since a successful switch-off leaves no time to write
// settings. When the charger refuses, the function logs it and returns, and the service keeps
// running.
void power_enter_shipping_mode(Power* power) {
    power_announce_shutdown(power);
    TEKO_LOG_I(TAG, "Entering shipping mode...");
    if(!bq25798_power_switch(kBus, Bq25798PowerOff)) TEKO_LOG_E(TAG, "Failed to enter shipping mode");
}

// Reset and configuration, then the limits the service keeps.
bool power_charger_setup(Power* power) {
    // The first failing step skips the rest and gives false; the caller then leaves charger_alive
    // false and the whole sequence is repeated on a later tick. The reset comes first because it
    // would undo limits written before it.
    bool ok = bq25798_reset(kBus) && bq25798_set_cfg(kBus);
    ok = ok && bq25798_set_charge_current_limit(kBus, power->charger_current_limit);
    ok = ok && bq25798_set_charge_voltage_limit(kBus, kChargeVoltageMv);
    // Written only when it differs from the 500 mA start value, so for that value the code relies
    // on the reset and bq25798_set_cfg. After a 3000 mA contract, for example, the limit is
    // written again here. The charge switch below works the same way: only a disabled state is
    // written.
    if(ok && power->input_current_limit != kInputCurrentAtStartMa) {
        ok = bq25798_set_input_current_limit(kBus, power->input_current_limit);
    }
    if(ok && !power->charger_enabled) ok = bq25798_charge_enable(kBus, false);
    return ok;
}

// Charging done is not charging: it falls to the default and is reported separately through
// is_full_charged.
bool is_charging(Bq25798ChargeStatus status) {
    switch(status) {
    case Bq25798ChargeStatusTrickle:
    case Bq25798ChargeStatusPreCharge:
    case Bq25798ChargeStatusFast:
    case Bq25798ChargeStatusTaper:
    case Bq25798ChargeStatusTopOff:
        return true;
    default:
        return false;
    }
}

// Differs from is_charging at both ends: trickle and pre-charge do not start the PD sink, while a
// full battery does.
bool starts_usb_pd(Bq25798ChargeStatus status) {
    return status == Bq25798ChargeStatusFast || status == Bq25798ChargeStatusTaper ||
           status == Bq25798ChargeStatusTopOff || status == Bq25798ChargeStatusDone;
}

// Uses the filtered voltage and charging state in the snapshot, so power_update_info has to
// refresh both before calling it.
void power_process_battery_state(Power* power) {
    const PowerBatteryState next =
        power_next_battery_state(power->battery_state, power->info.voltage_battery, power->info.is_charging);
    if(next == power->battery_state) return;
    TEKO_LOG_D(TAG, "Battery state transition: %s -> %s", power_battery_state_name(power->battery_state),
        power_battery_state_name(next));
    const PowerBatteryState previous = power->battery_state;
    power->battery_state = next;
    // Stop and start events are computed, which needs the event enum to list each state's pair two
    // apart and in the order of PowerBatteryState. Going from state 0 to state 1 publishes
    // PowerEventBatteryNormalStop + 0, then PowerEventBatteryNormalStart + 2. Inserting an event
    // between them or reordering the states would send the wrong ones.
    power_publish(power, static_cast<PowerEventType>(PowerEventBatteryNormalStop + 2 * previous));
    power_publish(power, static_cast<PowerEventType>(PowerEventBatteryNormalStart + 2 * next));
}

// The tick handler. It finds the charger if needed, reads status, faults and ADC as one set, and
// only then touches the snapshot, so a failed read never leaves it half updated. After a
// successful setup it goes on to read in the same tick.
void power_update_info(void* context) {
    Power* power = static_cast<Power*>(context);
    if(!power->charger_alive) {
        // Absent at start or lost since: keep looking for it, quietly.
        if(!bq25798_init(kBus)) {
            TEKO_LOG_T(TAG, "Charger absent");
            return;
        }
        TEKO_LOG_I(TAG, "Charger is ready");
        if(!power_charger_setup(power)) return;
        power->charger_alive = true;
    }
    Bq25798Status status;
    Bq25798Fault fault;
    Bq25798Adc adc;
    if(!bq25798_get_charger_status(kBus, &status) || !bq25798_get_charger_fault(kBus, &fault) ||
        !bq25798_get_adc_values(kBus, &adc)) {
        // This second's readings are unusable; the next update tries again.
        TEKO_LOG_E(TAG, "Failed to read charger");
        // Makes the next tick detect, reset and configure the charger again instead of just
        // repeating the read; the kept limits are restored by power_charger_setup.
        power->charger_alive = false;
        return;
    }
    const bool vbus = bq25798_status_vbus_present(&status);
    // The flag is cleared before the attempt, so shipping mode is requested once even when the
    // switch fails and this tick carries on.
    if(power->shipping_mode_wait && !vbus) {
        power->shipping_mode_wait = false;
        power_enter_shipping_mode(power);
    }
    power_set_battery_ready(power, bq25798_status_vbat_present(&status), "Battery is ready");
    power_set_usb_connected(power, vbus);

    PowerInfo& info = power->info;
    // The filter takes its own previous output as input, so the snapshot's voltage doubles as the
    // filter's memory and must not be overwritten with a raw reading. The charge percentage and
    // the battery state below both work from this filtered value.
    info.voltage_battery = power_filter_battery_voltage(info.voltage_battery, static_cast<float>(adc.vbat_mv));
    const Bq25798ChargeStatus charge_status = bq25798_status_charge(&status);
    const bool charging = is_charging(charge_status);
    info.is_full_charged = charge_status == Bq25798ChargeStatusDone;
    if(charging != info.is_charging) {
        info.is_charging = charging;
        power_publish(power, PowerEventChargingStateUpdate);
    }
    const uint8_t charge = power_get_battery_charge(info.voltage_battery, adc.ibat_ma, charging);
    if(charge != info.charge) {
        info.charge = charge;
        power_publish(power, PowerEventChargeAmountUpdate);
    }
    info.charge_enabled = power->charger_enabled;
    info.current_battery = adc.ibat_ma;
    // A negative bus current is shown as 0. Cast directly, -20 mA would become 4294967276.
    info.current_usb = adc.ibus_ma > 0 ? static_cast<uint32_t>(adc.ibus_ma) : 0;
    info.voltage_usb = static_cast<float>(adc.vbus_mv);
    info.temperature_charger = adc.tdie_c;
    // This is the thermistor reading in percent of the charger's reference, not degrees;
    // power_get_temperature_battery_celsius is the conversion.
    info.temperature_battery = adc.ts_percent;
    info.charge_ilim_usb = power->input_current_limit;
    info.charge_ilim_battery = power->charger_current_limit;
    for(int i = 0; i < BQ25798_STATUS_SIZE; i++)
        info.charger_status[i] = status.raw[i];
    for(int i = 0; i < BQ25798_FAULT_SIZE; i++)
        info.charger_fault[i] = fault.raw[i];

    // PD starts from the tick and not in power_alloc, because it waits for a charge phase that
    // starts_usb_pd accepts. The flag is set after the start call, and until then neither the 9 V
    // step nor a requested voltage is passed on.
    if(starts_usb_pd(charge_status) && !power->pd_initialized) {
        TEKO_LOG_I(TAG, "Initializing USB PD");
        power_usb_pd_start(power->usb_pd);
        power->pd_initialized = true;
    }
    power_process_battery_state(power);
    TEKO_LOG_T(TAG, "Battery %.0f mV %ld mA, %u%%", static_cast<double>(info.voltage_battery),
        static_cast<long>(info.current_battery), info.charge);
}

// Runs on the loop thread after the charger's interrupt. A failed read only drops this interrupt's
// work: the periodic tick checks VBUS as well and will notice the change.
void power_on_interrupt(Power* power) {
    uint32_t flags = 0;
    if(!bq25798_get_charger_irq_flags(kBus, &flags)) {
        TEKO_LOG_E(TAG, "Failed to read charger interrupt flags");
        return;
    }
    TEKO_LOG_I(TAG, "Charger Interrupt flags: %08lX", static_cast<unsigned long>(flags));
    for(const IrqName& irq : kIrqNames) {
        if(flags & irq.flag) TEKO_LOG_I(TAG, "\t%s", irq.name);
    }
    Bq25798Status status;
    if(!bq25798_get_charger_status(kBus, &status)) {
        TEKO_LOG_E(TAG, "Failed to read charger");
        return;
    }
    if(flags & Bq25798IrqVbusPresent) {
        const bool vbus = bq25798_status_vbus_present(&status);
        // Restores the kept limit when VBUS appears, before subscribers hear of the connection.
        if(vbus) bq25798_set_input_current_limit(kBus, power->input_current_limit);
        power_set_usb_connected(power, vbus);
    }
    bq25798_adc_enable(kBus, true);
}

void power_gpio_semaphore_callback(void* object, void* context) {
    // Takes the token without waiting, so a wake-up with no token left ends here and the loop is
    // not held up.
    if(teko_semaphore_acquire(static_cast<TekoSemaphore*>(object), 0) != TekoStatusOk) return;
    power_on_interrupt(static_cast<Power*>(context));
}

// Interrupt context: it only releases the semaphore and leaves the I2C traffic to the loop thread.
// The semaphore holds at most one token, so several edges before the loop gets there lead to one
// read of the flags.
void power_charger_isr(void* context) {
    teko_semaphore_release(static_cast<Power*>(context)->gpio_semaphore);
}

// Records a new contract for power_get_pd_info and passes its current to the charger as the input
// limit.
void power_handle_usb_pd_update(Power* power, uint32_t voltage_mv, uint32_t current_ma) {
    TEKO_LOG_I(TAG, "USB PD Mode: %.3fV %.3fA", voltage_mv / 1000.0, current_ma / 1000.0);
    PowerUsbPdCapability caps;
    power_usb_pd_get_capabilities(power->usb_pd, &caps);
    TEKO_LOG_I(TAG, "PD Capabilities: %u (default %.3fA)", caps.cap_number, caps.passive_mode_current / 1000.0);
    PowerPdInfo& pd_info = power->pd_info;
    // Cleared first, so that capabilities of an earlier source with a longer list do not remain
    // behind the new ones.
    pd_info = PowerPdInfo{};
    pd_info.cap_number = caps.cap_number;
    pd_info.cc_line = caps.cc_line;
    pd_info.cap_id = caps.cap_id_current;
    pd_info.voltage_set = voltage_mv;
    pd_info.current_max = current_ma;
    pd_info.passive_mode_current = caps.passive_mode_current;
    for(uint8_t i = 0; i < caps.cap_number && i < POWER_PD_CAP_MAX; i++) {
        const PowerUsbPdCapabilityEntry& entry = caps.cap[i];
        if(entry.fixed) {
            TEKO_LOG_I(
                TAG, "[%u] fixed %.3fV %.3fA", entry.position, entry.voltage_max / 1000.0, entry.current_max / 1000.0);
        } else {
            TEKO_LOG_I(TAG, "[%u] PPS %.3f-%.3fV %.3fA", entry.position, entry.voltage_min / 1000.0,
                entry.voltage_max / 1000.0, entry.current_max / 1000.0);
        }
        // The initialiser is positional and its order, maximum before minimum voltage, differs
        // from that of the sink's entry. Both structures have to be compared when a field is
        // added.
        pd_info.cap[i] = {entry.voltage_max, entry.current_max, entry.voltage_min, entry.position, entry.fixed};
    }
    // A source that offers more than its first capability is asked for 9000 mV, with current 0
    // meaning the maximum offered. The report of that contract carries 9000 and fails this test,
    // so the step is not repeated. With a single capability the 5 V contract stays.
    if(voltage_mv == kPdStartVoltageMv && caps.cap_number > 1 && power->pd_initialized) {
        power_usb_pd_request_power(power->usb_pd, kPdHighVoltageMv, 0);
    }
    // Stored before the write, so a failed write is made good by the next charger setup or VBUS
    // interrupt.
    power->input_current_limit = current_ma;
    power->info.charge_ilim_usb = current_ma;
    if(!bq25798_set_input_current_limit(kBus, current_ma)) TEKO_LOG_E(TAG, "Failed to set the input current limit");
}

// The sink reports on the power thread: the update goes through the queue like any request, or
// at once when the queue is full.
void power_on_usb_pd_update(uint32_t voltage_mv, uint32_t current_ma, void* context) {
    Power* power = static_cast<Power*>(context);
    PowerMessage message{};
    message.type = PowerMessageTypeUsbPdUpdate;
    message.usb_pd.voltage_mv = voltage_mv;
    message.usb_pd.current_ma = current_ma;
    // No waiting here: this thread is also the one that empties the queue, so blocking on a full
    // queue would never end. The zeroed message has a null lock, and no one is released after it
    // is handled.
    if(teko_message_queue_put(power->message_queue, &message, 0) != TekoStatusOk) {
        power_handle_usb_pd_update(power, voltage_mv, current_ma);
    }
}

// No case has a break; each relies on its last call not returning. The hardware reset goes through
// the charger, which needs a moment to act, so 100 ms pass before the crash reports that it had no
// effect. The normal mode resets the co-processor too, while PowerRebootNormalU5 and unknown
// values reset this processor only.
[[noreturn]] void power_reboot_now(PowerRebootMode mode) {
    switch(mode) {
    case PowerRebootHardware:
        bq25798_power_switch(kBus, Bq25798PowerReset);
        teko_delay_ms(kHardwareResetWaitMs);
        teko_crash("Should never happen");
    case PowerRebootNormal:
        teko_hal_power_reset_917(false);
        teko_hal_cortex_system_reset();
    case PowerRebootDfuU5:
        teko_hal_deinit_early();
        teko_hal_cortex_jump(nullptr, 0, TekoHalCortexJumpDFU);
    case PowerRebootNormalU5:
    default:
        teko_hal_cortex_system_reset();
    }
}

// Runs on the loop thread and may write through the pointers in the message, since the requester
// is still blocked.
void power_handle_message(Power* power, const PowerMessage& message) {
    switch(message.type) {
    case PowerMessageTypeOff:
        // Subscribers have to finish their writes before the charger cuts the supply.
        power_announce_shutdown(power);
        bq25798_power_switch(kBus, Bq25798PowerOff);
        break;
    case PowerMessageTypeReboot:
        // The co-processor's own resets leave this side running.
        if(message.reboot_mode != PowerRebootNormal917 && message.reboot_mode != PowerRebootDfu917) {
            power_announce_shutdown(power);
        }
        if(message.reboot_mode == PowerRebootNormal917)
            teko_hal_power_reset_917(false);
        else if(message.reboot_mode == PowerRebootDfu917)
            teko_hal_power_reset_917(true);
        else
            power_reboot_now(message.reboot_mode);
        break;
    case PowerMessageTypeGetInfo:
        *message.info = power->info;
        break;
    case PowerMessageTypeIsUsbConnected:
        *message.result = power->usb_connected;
        break;
    case PowerMessageTypeIsBatteryReady:
        *message.result = power->battery_ready;
        break;
    case PowerMessageTypeChargeEnable:
        // The wish is recorded even when the charger cannot be reached, and power_charger_setup
        // applies it once the charger is back. The charge current below is handled in the same
        // way.
        power->charger_enabled = message.enable;
        power->info.charge_enabled = message.enable;
        if(!bq25798_charge_enable(kBus, message.enable)) TEKO_LOG_E(TAG, "Failed to switch charging");
        break;
    case PowerMessageTypeSetChargeCurrent:
        power->charger_current_limit = message.value;
        power->info.charge_ilim_battery = message.value;
        if(!bq25798_set_charge_current_limit(kBus, message.value)) TEKO_LOG_E(TAG, "Failed to set the charge current");
        break;
    case PowerMessageTypePdGetInfo:
        *message.pd_info = power->pd_info;
        break;
    case PowerMessageTypePdRequest:
        // Without a battery or a started PD sink the request is dropped without an error, and the
        // requester is released as usual.
        if(power->battery_ready && power->pd_initialized) power_usb_pd_request_power(power->usb_pd, message.value, 0);
        break;
    case PowerMessageTypeUsbPdUpdate:
        power_handle_usb_pd_update(power, message.usb_pd.voltage_mv, message.usb_pd.current_ma);
        break;
    default:
        break;
    }
}

void power_message_callback(void* object, void* context) {
    PowerMessage message;
    if(teko_message_queue_get(static_cast<TekoMessageQueue*>(object), &message, 0) != TekoStatusOk) return;
    power_handle_message(static_cast<Power*>(context), message);
    // Unlocking comes last because it lets the requester return, and the memory that the message
    // points to may then be gone.
    if(message.lock) teko_api_lock_unlock(message.lock);
}

void power_usb_pd_callback(void*, void* context) {
    power_usb_pd_msg_handler(static_cast<Power*>(context)->usb_pd);
}

// Turns a message into a blocking call: the lock starts out locked, the loop unlocks it after
// handling, and the waiting side frees it. It must not be called on the thread that runs the loop,
// which would then wait for itself.
void power_send(Power* power, PowerMessage* message) {
    teko_check(power && message);
    message->lock = teko_api_lock_alloc_locked();
    teko_check(teko_message_queue_put(power->message_queue, message, TekoWaitForever) == TekoStatusOk);
    teko_api_lock_wait_unlock_and_free(message->lock);
}

} // namespace

const char* power_battery_state_name(PowerBatteryState state) {
    switch(state) {
    case PowerBatteryStateNormal:
        return "Normal";
    case PowerBatteryStateLow:
        return "Low";
    case PowerBatteryStateCritical:
        return "Critical";
    }
    return "Unknown";
}

// Builds the service in dependency order: the queues and the semaphore exist before the interrupt
// that uses them, and the record is created last, so that other threads only find a complete
// service. Requests sent before power_run wait in the queue.
Power* power_alloc(void) {
    Power* power = new Power{};
    power->input_current_limit = kInputCurrentAtStartMa;
    power->charger_current_limit = kChargeCurrentAtStartMa;
    power->charger_enabled = true;
    power->battery_state = PowerBatteryStateNormal;
    power->info.charge_enabled = true;
    // The snapshot mirrors the limits from the start, so a request answered before the first good
    // reading already shows them.
    power->info.charge_ilim_usb = kInputCurrentAtStartMa;
    power->info.charge_ilim_battery = kChargeCurrentAtStartMa;
    power->event_loop = teko_event_loop_alloc();
    power->message_queue = teko_message_queue_alloc(kQueueSize, sizeof(PowerMessage));
    power->gpio_semaphore = teko_semaphore_alloc(1, 0);
    power->event_pubsub = teko_pubsub_alloc();
    power->usb_pd = power_usb_pd_alloc(&power->usb_pd_queue, power_on_usb_pd_update, power);
    teko_event_loop_subscribe_message_queue(
        power->event_loop, power->message_queue, TekoEventLoopEventIn, power_message_callback, power);
    teko_event_loop_subscribe_message_queue(
        power->event_loop, power->usb_pd_queue, TekoEventLoopEventIn, power_usb_pd_callback, power);

    // 1. The charger's interrupt line.
    teko_event_loop_subscribe_semaphore(
        power->event_loop, power->gpio_semaphore, TekoEventLoopEventIn, power_gpio_semaphore_callback, power);
    teko_hal_gpio_init(&gpio_charger_int, TekoHalGpioModeInterruptFall, TekoHalGpioPullUp, TekoHalGpioSpeedLow);
    teko_hal_gpio_add_int_callback(&gpio_charger_int, power_charger_isr, power);

    // 2. The charger.
    TEKO_LOG_I(TAG, "Initializing charger");
    if(bq25798_init(kBus)) {
        TEKO_LOG_I(TAG, "Charger is ready");
        // A failed setup is not fatal here; the flag stays false and the tick tries again.
        power->charger_alive = power_charger_setup(power);
    } else {
        TEKO_LOG_E(TAG, "Charger is absent");
    }

    // 3. USB and battery presence.
    Bq25798Status status;
    if(power->charger_alive && bq25798_get_charger_status(kBus, &status)) {
        power->usb_connected = bq25798_status_vbus_present(&status);
        const bool present = bq25798_status_vbat_present(&status);
        power->battery_ready = present;
        TEKO_LOG_I(TAG, "%s", present ? "Battery is present" : "Battery is not present");
        power_publish(power, present ? PowerEventBatteryPresent : PowerEventBatteryNotPresent);
    }

    // 5. A reboot into shipping mode asked for before.
    if(teko_hal_nvm_is_flag_set(TekoHalNvmFlagRebootIntoShippingMode)) {
        // Cleared before acting on it, otherwise each later start would lead into shipping mode
        // again.
        teko_hal_nvm_reset_flag(TekoHalNvmFlagRebootIntoShippingMode);
        power->shipping_mode_wait = true;
        if(power->usb_connected) {
            TEKO_LOG_I(TAG, "Awaiting for USB to be disconnected to enter shipping mode...");
        } else {
            power->shipping_mode_wait = false;
            power_enter_shipping_mode(power);
        }
    }

    // 6. Open for business.
    teko_record_create(RECORD_POWER, power);
    teko_event_loop_tick_set(power->event_loop, kUpdatePeriodMs, power_update_info, power);
    return power;
}

// Takes things down in the reverse sense: first the record, so no new user can find the service,
// then the tick and the interrupt, so nothing raises work for objects being freed. Each source is
// unsubscribed before it is freed, and the loop goes last because the unsubscribing needs it.
void power_free(Power* power) {
    teko_check(power);
    teko_check(teko_record_destroy(RECORD_POWER));
    teko_event_loop_tick_set(power->event_loop, 0, nullptr, nullptr);
    teko_hal_gpio_remove_int_callback(&gpio_charger_int);
    teko_event_loop_unsubscribe(power->event_loop, power->gpio_semaphore);
    teko_event_loop_unsubscribe(power->event_loop, power->message_queue);
    teko_event_loop_unsubscribe(power->event_loop, power->usb_pd_queue);
    power_usb_pd_free(power->usb_pd);
    teko_pubsub_free(power->event_pubsub);
    teko_semaphore_free(power->gpio_semaphore);
    teko_message_queue_free(power->message_queue);
    teko_event_loop_free(power->event_loop);
    delete power;
}

void power_run(Power* power) {
    teko_check(power);
    TEKO_LOG_I(TAG, "Running event loop");
    teko_event_loop_run(power->event_loop);
}

void power_stop(Power* power) {
    teko_check(power);
    teko_event_loop_stop(power->event_loop);
}

// The thread's entry point. The loop is meant to run for as long as the device does, so its end is
// treated as a crash and no value is returned.
int32_t power_srv_app(void*) {
    Power* power = power_alloc();
    power_run(power);
    teko_crash("PowerSrv loop ended");
}

// ---- requests -------------------------------------------------------------------------------

void power_get_info(Power* power, PowerInfo* info) {
    teko_check(info);
    PowerMessage message{};
    message.type = PowerMessageTypeGetInfo;
    message.info = info;
    power_send(power, &message);
}

// The answer comes through the queue, so it reflects everything queued before it.
bool power_is_usb_connected(Power* power) {
    bool result = false;
    PowerMessage message{};
    message.type = PowerMessageTypeIsUsbConnected;
    message.result = &result;
    power_send(power, &message);
    return result;
}

bool power_is_battery_ready(Power* power) {
    bool result = false;
    PowerMessage message{};
    message.type = PowerMessageTypeIsBatteryReady;
    message.result = &result;
    power_send(power, &message);
    return result;
}

void power_charge_enable(Power* power, bool enable) {
    PowerMessage message{};
    message.type = PowerMessageTypeChargeEnable;
    message.enable = enable;
    power_send(power, &message);
}

void power_set_charge_current(Power* power, uint32_t milliamps) {
    // The range is a precondition and not clamped: 0 or 1501 mA stops the program in the caller's
    // context, before anything is queued.
    teko_check(milliamps >= 1 && milliamps <= kChargeCurrentMaxMa);
    PowerMessage message{};
    message.type = PowerMessageTypeSetChargeCurrent;
    message.value = milliamps;
    power_send(power, &message);
}

void power_get_pd_info(Power* power, PowerPdInfo* info) {
    teko_check(info);
    PowerMessage message{};
    message.type = PowerMessageTypePdGetInfo;
    message.pd_info = info;
    power_send(power, &message);
}

// Returns once the request has been handled, not once the source has agreed. The outcome shows up
// later in power_get_pd_info, when the sink reports a contract.
void power_set_pd_mode(Power* power, uint32_t millivolts) {
    PowerMessage message{};
    message.type = PowerMessageTypePdRequest;
    message.value = millivolts;
    power_send(power, &message);
}

// Refuses while USB is connected. Otherwise it queues the message without a lock and returns at
// once, so true means that the power-off is on its way, not that it is done.
bool power_off(Power* power) {
    teko_check(power);
    if(power->usb_connected) return false;
    PowerMessage message{};
    message.type = PowerMessageTypeOff;
    teko_check(teko_message_queue_put(power->message_queue, &message, TekoWaitForever) == TekoStatusOk);
    return true;
}

// For the two co-processor modes the call returns after the reset has been issued. In the other
// modes the loop thread never gets to the unlock, so the caller stays blocked until the processor
// resets.
void power_reboot(Power* power, PowerRebootMode mode) {
    teko_check(mode >= PowerRebootHardware && mode <= PowerRebootDfu917);
    PowerMessage message{};
    message.type = PowerMessageTypeReboot;
    message.reboot_mode = mode;
    power_send(power, &message);
}

// Needs no message: the pointer is set in power_alloc and does not change until power_free.
TekoPubSub* power_get_pubsub(Power* power) {
    teko_check(power);
    return power->event_pubsub;
}
