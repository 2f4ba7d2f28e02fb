#include "power/power_cli.h"

#include "teko/core/check.h"
#include "teko/core/kernel.h"
#include "teko/core/string.h"
#include "toolbox/strint.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t kOffRetryMs = 1000;
constexpr uint32_t kChargeCurrentMaxMa = 1500;
constexpr uint32_t kPdVoltageMaxMv = 20000;

struct Args {
    char command[16] = "";
    char value[16] = "";
};

Args split(const char* args) {
    Args out;
    if(args) std::sscanf(args, "%15s %15s", out.command, out.value);
    return out;
}

// The whole word as a number within min..max.
bool parse_u32(const char* text, uint32_t min, uint32_t max, uint32_t* value) {
    char* end = nullptr;
    return strint_to_uint32(text, &end, value, 10) == StrintParseNoError && *end == '\0' && *value >= min &&
           *value <= max;
}

void print_usage(const char* command, const char* argument, const char* given) {
    std::printf("%s: illegal option -- %s\r\nusage: %s %s", command, given, command, argument);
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

void print_property(const char* key, const char* value, bool, void*) {
    std::printf("%-30s: %s\r\n", key, value);
}

// Runs `print` with a property context of its own.
template <typename Print> void with_properties(PropertyValueCallback out, void* context, Print print) {
    PropertyValueContext ctx = {teko_string_alloc(), teko_string_alloc(), out, '.', false, context};
    print(&ctx);
    teko_string_free(ctx.key);
    teko_string_free(ctx.value);
}

} // namespace

void power_info_properties(const PowerInfo* info, PropertyValueCallback out, void* context) {
    teko_check(info && out);
    with_properties(out, context, [info](PropertyValueContext* ctx) {
        const char* state = info->is_full_charged ? "charged" : info->is_charging ? "charging" : "discharging";
        property_value_out(ctx, nullptr, 1, "state", state);
        property_value_out(ctx, "%u%%", 2, "BAT", "level", info->charge);
        property_value_out(ctx, "%u mV", 2, "BAT", "voltage", static_cast<unsigned>(info->voltage_battery));
        property_value_out(ctx, "%d mA", 2, "BAT", "current", static_cast<int>(info->current_battery));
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
        static const char* const kFault0[8] = {
            "IBAT_REG", "VBUS_OVP", "VBAT_OVP", "IBUS_OCP", "IBAT_OCP", "CONV_OCP", "VAC2_OVP", "VAC1_OVP"};
        for(int bit = 7; bit >= 0; bit--) {
            if(info->charger_fault[0] & (1u << bit))
                property_value_out(ctx, nullptr, 2, "charger", "fault", kFault0[7 - bit]);
        }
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
        for(uint8_t i = 0; i < info->cap_number && i < POWER_PD_CAP_MAX; i++) {
            const PowerPdCap& cap = info->cap[i];
            char key[16];
            std::snprintf(key, sizeof(key), "cap_%u", cap.index);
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

void power_cli_command(Power* power, const char* args) {
    teko_check(power);
    const Args a = split(args);
    uint32_t value = 0;
    if(std::strcmp(a.command, "off") == 0) {
        std::printf("Disconnect USB for shutdown\r\n");
        while(!power_off(power))
            teko_delay_ms(kOffRetryMs);
    } else if(std::strcmp(a.command, "reboot") == 0) {
        if(a.value[0] == '\0' || std::strcmp(a.value, "sw") == 0)
            power_reboot(power, PowerRebootNormal);
        else if(std::strcmp(a.value, "hw") == 0)
            power_reboot(power, PowerRebootHardware);
        else if(std::strcmp(a.value, "u5") == 0)
            power_reboot(power, PowerRebootNormalU5);
        else if(std::strcmp(a.value, "917") == 0)
            power_reboot(power, PowerRebootNormal917);
        else
            print_usage("power reboot", "<sw|hw|u5|917>", a.value);
    } else if(std::strcmp(a.command, "boot") == 0) {
        if(std::strcmp(a.value, "u5") == 0)
            power_reboot(power, PowerRebootDfuU5);
        else if(std::strcmp(a.value, "917") == 0)
            power_reboot(power, PowerRebootDfu917);
        else
            print_usage("power boot", "<u5|917>", a.value);
    } else if(std::strcmp(a.command, "info") == 0) {
        PowerInfo info;
        power_get_info(power, &info);
        power_info_properties(&info, print_property, nullptr);
    } else if(std::strcmp(a.command, "ch") == 0) {
        if(std::strcmp(a.value, "1") == 0)
            power_charge_enable(power, true);
        else if(std::strcmp(a.value, "0") == 0)
            power_charge_enable(power, false);
        else
            print_usage("power ch", "<1|0>", a.value);
    } else if(std::strcmp(a.command, "ch_current") == 0) {
        if(parse_u32(a.value, 1, kChargeCurrentMaxMa, &value))
            power_set_charge_current(power, value);
        else
            print_usage("power ch_current", "<ma>", a.value);
    } else if(std::strcmp(a.command, "pd_info") == 0) {
        PowerPdInfo info;
        power_get_pd_info(power, &info);
        power_pd_info_properties(&info, print_property, nullptr);
    } else if(std::strcmp(a.command, "pd_set") == 0) {
        if(parse_u32(a.value, 1, kPdVoltageMaxMv, &value))
            power_set_pd_mode(power, value);
        else
            print_usage("power ch_set", "<mv>", a.value);
    } else {
        print_help();
    }
}
