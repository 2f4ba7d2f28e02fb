// Device commands: date, sysctl, light_sensor and the debug-only gpio.

#include "cli_commands_i.h"
#include "cli_main/cli_main.h"

#include "datetime/datetime.h"
#include "storage/storage.h"
#include "teko/core/record.h"
#include "teko_hal/gpio.h"
#include "teko_hal/i2c.h"
#include "teko_hal/light_sensor.h"
#include "teko_hal/nvm.h"
#include "teko_hal/rtc.h"

#include <cstdio>
#include <cstring>

namespace {

// Reads and changes device state from the command line: the clock, the debug flag, the backup
// storage lock, the light sensor and a few output pins. Each command parses its own arguments and
// answers malformed input with a message or usage text before anything is changed. The sysctl
// command also needs the command registry as its context, because switching debug mode has to be
// passed on to it.
constexpr const char kDateFormat[] = "%.4d-%.2d-%.2d %.2d:%.2d:%.2d %d";

// The precisions pad with zeros, so 9:07:03 is shown as 09:07:03; the weekday follows as a plain
// number.
void print_datetime(const DateTime& dt) {
    printf(kDateFormat, dt.year, dt.month, dt.day, dt.hour, dt.minute, dt.second, dt.weekday);
}

struct GpioLine {
    const char* name;
    const TekoHalGpioPin* pin;
};

// Only pins in this table can be driven by the gpio command, and the usage text lists them from
// here.
const GpioLine kGpioLines[] = {
    {"en_back_disp", &gpio_en_back_disp},
    {"en_front_disp", &gpio_en_front_disp},
    {"en_audio", &gpio_en_audio},
};

void print_gpio_usage() {
    puts("Usage:\r");
    puts("gpio <pin_name> <0|1>\t - Set gpio value\r");
    printf("Pins: ");
    for(const GpioLine& line : kGpioLines) printf("%s ", line.name);
    printf("\r\n");
}

void print_sysctl_usage() {
    puts("Usage:\r");
    puts("sysctl <cmd>\r");
    puts("Cmd list:\r");
    puts("\tdebug - enables or disables debug mode\r");
    // Shown only in debug mode, the same condition under which the subcommand is accepted.
    if(teko_hal_nvm_is_flag_set(TekoHalNvmFlagDebug)) puts("\tstorage_bkp_unlock - locks or unlocks backup storage\r");
}

// "1" or "0" as the whole argument.
bool read_switch(TekoString* args, bool* on) {
    // The comparison covers the whole remaining text, so "10" or "1 0" is refused, and *on keeps
    // its value then.
    if(teko_string_equal_str(args, "1")) *on = true;
    else if(teko_string_equal_str(args, "0")) *on = false;
    else return false;
    return true;
}

}  // namespace

// Without an argument it prints the clock; with one it sets the clock and prints the result.
void cli_command_date(PipeSide*, TekoString* args, void*) {
    if(teko_string_empty(args)) {
        DateTime now;
        teko_hal_rtc_get_datetime(&now);
        print_datetime(now);
        return;
    }
    unsigned short year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, weekday = 0;
    // The count is the number of fields converted. All seven are required, so a date and time
    // without the weekday yields 6 and is rejected.
    const int count = sscanf(teko_string_get_cstr(args), "%hu-%hu-%hu %hu:%hu:%hu %hu", &year, &month, &day, &hour,
        &minute, &second, &weekday);
    if(count != 7) {
        // The format shown to the user is passed as an argument, so its percent signs are printed
        // and not interpreted.
        printf("Invalid datetime format, use `%s`. sscanf %d %s", "%Y-%m-%d %H:%M:%S %u", count,
            teko_string_get_cstr(args));
        return;
    }
    // Values are checked before they are narrowed: 300 hours must not pass as 44.
    const unsigned short narrow[] = {month, day, hour, minute, second, weekday};
    // The year is missing from the check because it is stored without being narrowed to 8 bits.
    bool fits = true;
    for(unsigned short value : narrow) fits = fits && value <= UINT8_MAX;
    DateTime datetime = {};
    datetime.year = year;
    datetime.month = static_cast<uint8_t>(month);
    datetime.day = static_cast<uint8_t>(day);
    datetime.hour = static_cast<uint8_t>(hour);
    datetime.minute = static_cast<uint8_t>(minute);
    datetime.second = static_cast<uint8_t>(second);
    datetime.weekday = static_cast<uint8_t>(weekday);
    // The range result is needed besides the validation, which sees only the narrowed fields and
    // could accept a wrapped value.
    if(!fits || !datetime_validate_datetime(&datetime)) {
        printf("Invalid datetime data");
        return;
    }
    teko_hal_rtc_set_datetime(&datetime);
    // Reads the clock back, so the reply shows what the hardware holds and not what was typed.
    DateTime now;
    teko_hal_rtc_get_datetime(&now);
    printf("New datetime is: ");
    print_datetime(now);
}

void cli_command_sysctl(PipeSide*, TekoString* args, void* context) {
    CliRegistry* registry = static_cast<CliRegistry*>(context);
    TekoString* command = teko_string_alloc();
    // Read once on entry, so the decision below uses the mode in force when the command was given.
    const bool debug = teko_hal_nvm_is_flag_set(TekoHalNvmFlagDebug);
    bool on = false;
    if(!args_read_string_and_trim(args, command)) {
        print_sysctl_usage();
    } else if(teko_string_equal_str(command, "debug")) {
        if(!read_switch(args, &on)) {
            cli_print_usage("sysctl debug", "<1|0>", teko_string_get_cstr(args));
        } else {
            if(on) teko_hal_nvm_set_flag(TekoHalNvmFlagDebug);
            else teko_hal_nvm_reset_flag(TekoHalNvmFlagDebug);
            printf("%s", on ? "Debug enabled." : "Debug disabled.");
            // Runs after the flag is written, in either direction, so that the registry is updated
            // to the new mode.
            cli_command_update_debug_mode(registry);
        }
    } else if(debug && teko_string_equal_str(command, "storage_bkp_unlock")) {
        if(!read_switch(args, &on)) {
            cli_print_usage("sysctl storage_bkp_unlock", "<1|0>", teko_string_get_cstr(args));
        } else {
            TekoRecordHolder<Storage> storage(RECORD_STORAGE);
            // The switch means unlocked while the call takes read-only, hence the negation: 1
            // passes false and makes the backup storage writable.
            storage_backup_set_readonly(storage.get(), !on);
            printf("%s", on ? "Backup storage unlocked." : "Backup storage locked.");
        }
    } else {
        print_sysctl_usage();
    }
    teko_string_free(command);
}

void cli_command_light_sensor(PipeSide*, TekoString*, void*) {
    uint16_t data0 = 0;
    uint16_t data1 = 0;
    float lux = 0;
    TekoHalI2cBusHandle* bus = &teko_hal_i2c_handle_bus1;
    // The reads run in turn and stop at the first failure; values are printed only when all three
    // have succeeded, so no partial result appears.
    if(!teko_hal_light_sensor_read_raw(bus, TekoHalLightSensorWavelength600nm, &data0) ||
        !teko_hal_light_sensor_read_raw(bus, TekoHalLightSensorWavelength840nm, &data1) ||
        !teko_hal_light_sensor_read_lux(bus, &lux)) {
        puts("Error: Can't reach sensor via I2C.\r");
        return;
    }
    printf("data0: %d\r\n", data0);
    printf("data1: %d\r\n", data1);
    printf("lux  : %.2f\r\n", static_cast<double>(lux));
}

void cli_command_gpio(PipeSide*, TekoString* args, void*) {
    TekoString* name = teko_string_alloc();
    bool on = false;
    const GpioLine* found = nullptr;
    if(args_read_string_and_trim(args, name)) {
        for(const GpioLine& line : kGpioLines) {
            if(teko_string_equal_str(name, line.name)) found = &line;
        }
    }
    // The value is parsed only for a known pin, and no pin is written unless both parts are valid.
    if(!found || !read_switch(args, &on)) {
        print_gpio_usage();
    } else {
        teko_hal_gpio_write(found->pin, on);
        printf("Pin %s => %u", found->name, on ? 1u : 0u);
    }
    teko_string_free(name);
}
