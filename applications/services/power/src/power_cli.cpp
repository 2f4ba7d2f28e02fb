/*
 * Runs the `power` shell command: the first word picks the subcommand, the second is its value,
 * and the result is a call to the power service, a listing or a usage text. The listings go out
 * through a property callback, so the same functions can serve the console or another consumer.
 * Both entry points end in power_cli_run; one brings a pipe that allows Ctrl+C, the other runs a
 * plain text line without one.
 */
#include "power/power_cli.h"

#include "cli/cli_args.h"
#include "teko/core/check.h"
#include "teko/core/kernel.h"
#include "teko/core/record.h"
#include "toolbox/strint.h"

#include <cstdio>

namespace {

constexpr uint32_t kOffRetryMs = 1000;
// How often a waiting `power off` looks for Ctrl+C.
constexpr uint32_t kOffPollMs = 100;
// Upper bounds for ch_current and pd_set; a larger value gets the usage text and never reaches the
// power service.
constexpr uint32_t kChargeCurrentMaxMa = 1500;
constexpr uint32_t kPdVoltageMaxMv = 20000;

// The whole word as a number within min..max.
bool parse_u32(const TekoString* word, uint32_t min, uint32_t max, uint32_t* value) {
    const char* text = teko_string_get_cstr(word);
    char* end = nullptr;
    // The order matters: `end` and `*value` are read only after a successful conversion. The check
    // on `*end` refuses trailing text such as "500mA". When only the range check fails, `*value`
    // already holds the refused number, so callers may use it only on true.
    return text[0] != '\0' && strint_to_uint32(text, &end, value, 10) == StrintParseNoError && *end == '\0' &&
           *value >= min && *value <= max;
}

// Waits `ms`; false as soon as Ctrl+C arrives or the pipe breaks.
bool wait_unless_stopped(PipeSide* pipe, uint32_t ms) {
    // Without a pipe nothing can interrupt the wait, so `power off` then repeats until power_off
    // succeeds.
    if(!pipe) {
        teko_delay_ms(ms);
        return true;
    }
    // The wait is cut into slices so that Ctrl+C is noticed early: 1000 ms becomes ten sleeps of
    // 100 ms, each preceded by a check.
    for(uint32_t waited = 0; waited < ms; waited += kOffPollMs) {
        if(cli_is_pipe_broken_or_is_etx_next_char(pipe)) return false;
        teko_delay_ms(kOffPollMs);
    }
    // Catches a stop that arrived during the last slice.
    return !cli_is_pipe_broken_or_is_etx_next_char(pipe);
}

void print_help() {
    std::printf("Usage:\r\n");
    std::printf("power <cmd> <args>\r\n");
    std::printf("Cmd list:\r\n");
    std::printf("\tboot\t - reboot to DFU bootloader\r\n");
    std::printf("\tch\t - charge on/off\r\n");
    std::printf("\tch_current\t - charge current limit\r\n");
    std::printf("\tinfo\t - power information\r\n");
    std::printf("\toff\t - shutdown power\r\n");
    std::printf("\tpd_info\t - USB PD info\r\n");
    std::printf("\tpd_set\t - Request USB PD profile\r\n");
    std::printf("\treboot\t - reboot\r\n");
}

// Pads keys to 30 columns so that the colons line up; a longer key is printed whole and shifts its
// colon.
void print_property(const char* key, const char* value, bool, void*) {
    std::printf("%-30s: %s\r\n", key, value);
}

// Runs `print` with a property context of its own.
template <typename Print> void with_properties(PropertyValueCallback out, void* context, Print print) {
    // The context and its two strings live only for this call, so `print` must not keep the
    // pointer it receives.
    PropertyValueContext ctx = {teko_string_alloc(), teko_string_alloc(), out, '.', false, context};
    print(&ctx);
    teko_string_free(ctx.key);
    teko_string_free(ctx.value);
}

} // namespace

void power_info_properties(const PowerInfo* info, PropertyValueCallback out, void* context) {
    teko_check(info && out);
    with_properties(out, context, [info](PropertyValueContext* ctx) {
        // Full charge wins over charging when both flags are set.
        const char* state = info->is_full_charged ? "charged" : info->is_charging ? "charging" : "discharging";
        property_value_out(ctx, nullptr, 1, "state", state);
        // The number after the format counts the key parts that follow, and the values come last;
        // a wrong count would misread the variadic arguments. The casts are needed because such
        // arguments are not converted to fit %u or %d.
        property_value_out(ctx, "%u%%", 2, "BAT", "level", info->charge);
        property_value_out(ctx, "%u mV", 2, "BAT", "voltage", static_cast<unsigned>(info->voltage_battery));
        property_value_out(ctx, "%d mA", 2, "BAT", "current", static_cast<int>(info->current_battery));
        // Printed as a percentage, unlike the charger temperature below, which is in degrees.
        property_value_out(ctx, "%.1f%%", 2, "BAT", "NTC", static_cast<double>(info->temperature_battery));
        property_value_out(ctx, "%u mV", 2, "USB", "voltage", static_cast<unsigned>(info->voltage_usb));
        property_value_out(ctx, "%u mA", 2, "USB", "current", static_cast<unsigned>(info->current_usb));
        property_value_out(ctx, "%u mA", 2, "USB", "current_limit", static_cast<unsigned>(info->charge_ilim_usb));
        property_value_out(ctx, nullptr, 2, "charger", "enabled", info->charge_enabled ? "true" : "false");
        property_value_out(
            ctx, "%u mA", 2, "charger", "current_limit", static_cast<unsigned>(info->charge_ilim_battery));
        property_value_out(ctx, "%.1fC", 2, "charger", "temperature", static_cast<double>(info->temperature_charger));
        const uint8_t* s = info->charger_status;
        property_value_out(
            ctx, "%02X, %02X, %02X, %02X, %02X", 2, "charger", "status_raw", s[0], s[1], s[2], s[3], s[4]);
        property_value_out(
            ctx, "%02X, %02X", 2, "charger", "fault_raw", info->charger_fault[0], info->charger_fault[1]);
        // Names run from bit 7 down to bit 0, hence the index 7 - bit. A value of 0x41 has bits 6
        // and 0 set and reports VBUS_OVP, then VAC1_OVP. Each fault is sent under the same key, so
        // a consumer must accept repeated keys.
        static const char* const kFault0[8] = {
            "IBAT_REG", "VBUS_OVP", "VBAT_OVP", "IBUS_OCP", "IBAT_OCP", "CONV_OCP", "VAC2_OVP", "VAC1_OVP"};
        for(int bit = 7; bit >= 0; bit--) {
            if(info->charger_fault[0] & (1u << bit))
                property_value_out(ctx, nullptr, 2, "charger", "fault", kFault0[7 - bit]);
        }
        // Bits 3, 1 and 0 have no name here, so each entry carries its own bit number; those bits
        // still show in fault_raw.
        static const struct {
            int bit;
            const char* name;
        } kFault1[] = {{7, "VSYS_SHORT"}, {6, "VSYS_OVP"}, {5, "OTG_OVP"}, {4, "OTG_UVP"}, {2, "THERM_SHUT"}};
        for(const auto& fault : kFault1) {
            if(info->charger_fault[1] & (1u << fault.bit))
                property_value_out(ctx, nullptr, 2, "charger", "fault", fault.name);
        }
    });
}

void power_pd_info_properties(const PowerPdInfo* info, PropertyValueCallback out, void* context) {
    teko_check(info && out);
    with_properties(out, context, [info](PropertyValueContext* ctx) {
        property_value_out(ctx, "%u", 2, "PD", "cc_line", info->cc_line);
        property_value_out(
            ctx, "%u mA", 2, "PD", "passive_current_limit", static_cast<unsigned>(info->passive_mode_current));
        property_value_out(ctx, "%u mV", 2, "PD", "voltage", static_cast<unsigned>(info->voltage_set));
        property_value_out(ctx, "%u mA", 2, "PD", "current", static_cast<unsigned>(info->current_max));
        property_value_out(ctx, "%u", 2, "PD", "mode_id", info->cap_id);
        property_value_out(ctx, "%u", 2, "PD", "capabilities_number", info->cap_number);
        // The second bound keeps the index below POWER_PD_CAP_MAX even if cap_number is larger.
        for(uint8_t i = 0; i < info->cap_number && i < POWER_PD_CAP_MAX; i++) {
            const PowerPdCap& cap = info->cap[i];
            char key[16];
            // The key carries the capability's own index, not the loop counter, so the numbering
            // may differ from the array position.
            std::snprintf(key, sizeof(key), "cap_%u", cap.index);
            // A fixed capability has a single voltage, taken from voltage_max; a PPS one shows its
            // whole range.
            if(cap.fixed) {
                property_value_out(ctx, "FIX %u mV %u mA", 2, "PD", key, static_cast<unsigned>(cap.voltage_max),
                    static_cast<unsigned>(cap.current_max));
            } else {
                property_value_out(ctx, "PPS %u-%u mV %u mA", 2, "PD", key, static_cast<unsigned>(cap.voltage_min),
                    static_cast<unsigned>(cap.voltage_max), static_cast<unsigned>(cap.current_max));
            }
        }
    });
}

void power_cli_run(Power* power, PipeSide* pipe, TekoString* args) {
    teko_check(power && args);
    TekoString* command = teko_string_alloc();
    TekoString* word = teko_string_alloc();
    // Each read takes a word off the front of `args`, so the caller's string is changed and the
    // order of the two reads decides which word is the subcommand.
    args_read_string_and_trim(args, command);
    args_read_string_and_trim(args, word);
    const char* value = teko_string_get_cstr(word);
    uint32_t number = 0;
    if(teko_string_equal_str(command, "off")) {
        std::printf("Disconnect USB for shutdown\r\n");
        // Flushed so that the prompt is visible before the loop below, which may wait for a long
        // time.
        std::fflush(stdout);
        // Retried each second while USB power is present; the user may give up.
        while(!power_off(power)) {
            if(!wait_unless_stopped(pipe, kOffRetryMs)) break;
        }
    } else if(teko_string_equal_str(command, "reboot")) {
        // A bare `power reboot` means "sw"; `power boot` has no such default and prints its usage
        // instead.
        if(teko_string_empty(word) || teko_string_equal_str(word, "sw"))
            power_reboot(power, PowerRebootNormal);
        else if(teko_string_equal_str(word, "hw"))
            power_reboot(power, PowerRebootHardware);
        else if(teko_string_equal_str(word, "u5"))
            power_reboot(power, PowerRebootNormalU5);
        else if(teko_string_equal_str(word, "917"))
            power_reboot(power, PowerRebootNormal917);
        else
            cli_print_usage("power reboot", "<sw|hw|u5|917>", value);
    } else if(teko_string_equal_str(command, "boot")) {
        if(teko_string_equal_str(word, "u5"))
            power_reboot(power, PowerRebootDfuU5);
        else if(teko_string_equal_str(word, "917"))
            power_reboot(power, PowerRebootDfu917);
        else
            cli_print_usage("power boot", "<u5|917>", value);
    } else if(teko_string_equal_str(command, "info")) {
        PowerInfo info;
        power_get_info(power, &info);
        power_info_properties(&info, print_property, nullptr);
    } else if(teko_string_equal_str(command, "ch")) {
        if(teko_string_equal_str(word, "1"))
            power_charge_enable(power, true);
        else if(teko_string_equal_str(word, "0"))
            power_charge_enable(power, false);
        else
            cli_print_usage("power ch", "<1|0>", value);
    } else if(teko_string_equal_str(command, "ch_current")) {
        // Zero is refused along with text and values above 1500, so this command cannot be used to
        // switch charging off; `ch 0` does that.
        if(parse_u32(word, 1, kChargeCurrentMaxMa, &number))
            power_set_charge_current(power, number);
        else
            cli_print_usage("power ch_current", "<ma>", value);
    } else if(teko_string_equal_str(command, "pd_info")) {
        PowerPdInfo info;
        power_get_pd_info(power, &info);
        power_pd_info_properties(&info, print_property, nullptr);
    } else if(teko_string_equal_str(command, "pd_set")) {
        if(parse_u32(word, 1, kPdVoltageMaxMv, &number))
            power_set_pd_mode(power, number);
        else
            cli_print_usage("power ch_set", "<mv>", value);
    } else {
        print_help();
    }
    // Every branch must come through here rather than return early, or both strings leak. `value`
    // points into `word`, so it is dead after this line.
    teko_string_free(word);
    teko_string_free(command);
}

// Copies the line into a string of its own because power_cli_run consumes its arguments. The null
// pipe makes `off` uninterruptible.
void power_cli_command(Power* power, const char* args) {
    teko_check(args);
    TekoString* text = teko_string_alloc_set_str(args);
    power_cli_run(power, nullptr, text);
    teko_string_free(text);
}

void power_cli(PipeSide* pipe, TekoString* args, void*) {
    // The holder must outlive the call below, which uses the service through it.
    TekoRecordHolder<Power> power(RECORD_POWER);
    power_cli_run(power.get(), pipe, args);
}
