// The system registry, its greeting, the command table and the debug-only command set.

#include "cli_main/cli_main.h"

#include "cli_commands_i.h"

#include "matter/matter_cli.h"
#include "power/power_cli.h"
#include "teko/core/record.h"
#include "teko_hal/nvm.h"
#include "teko_hal/version.h"
#include "version/version.h"

#include <cstdio>
#include <iterator>

namespace {

// Builds the command registry at system start and starts the serial shell on it. Device commands
// and the table go in first, then the registry is published as a record, then the debug commands
// are matched to the stored debug flag, and the serial shell starts last. The greeting is a
// separate callback that a shell runs. Commands get the registry itself as their context, so it
// has to outlive them.
constexpr size_t kDeviceCommandStack = 4096;

struct CliCommandRow {
    CliCommandExecuteCallback callback;
    const char* name;
    size_t stack_size;
    CliCommandFlag flags;
};

// GANTRIX_CLI_COMMANDS, in table order. Commands of services that are not part of this build
// yet (tar, update, fetch, crypto_backup) join it with them.
constexpr CliCommandRow GANTRIX_CLI_COMMANDS[] = {
    {cli_command_free, "free", 2048, CliCommandFlagDefault},
    {cli_command_uptime, "uptime", 2048, CliCommandFlagDefault},
    {power_cli, "power", 2048, CliCommandFlagDefault},
    {cli_command_input, "input", 2048, CliCommandFlagDefault},
    {matter_cli, "matter", 2048, CliCommandFlagDefault},
    {cli_command_log, "log", 2048, CliCommandFlagDefault},
    {cli_command_free_blocks, "free_blocks", 2048, CliCommandFlagDefault},
    {cli_command_echo, "echo", 2048, CliCommandFlagDefault},
    {cli_command_loader, "loader", 2048, CliCommandFlagDefault},
    {cli_command_top, "top", 2048, CliCommandFlagDefault},
    {cli_command_storage, "storage", 2048, CliCommandFlagDefault},
};

// Device commands, added before the table.
struct DeviceCommand {
    const char* name;
    CliCommandExecuteCallback callback;
};

// These rows carry no flags or stack size: cli_commands_init gives them all the parallel-safe flag
// and kDeviceCommandStack.
constexpr DeviceCommand kDeviceCommands[] = {
    {"device_info", cli_command_device_info},
    {"sysctl", cli_command_sysctl},
    {"display", cli_command_display},
    {"status_lights", cli_command_status_lights},
    {"light_sensor", cli_command_light_sensor},
    {"audio", cli_command_audio},
    {"sl_cli", cli_command_sl_cli},
    {"date", cli_command_date},
};

// Present exactly while the debug flag is set. factory_reset comes with the updater.
constexpr DeviceCommand kDebugCommands[] = {
    {"gpio", cli_command_gpio},
    {"otp", cli_command_otp},
};

// The product name in block letters; each line is coloured along a gradient.
constexpr const char* kBanner[] = {
    " ____   _____  __     __   _     ",
    "|  _ \\ / _ \\ \\ \\   / /  / \\    ",
    "| | | | | | | \\ \\ / /  / _ \\   ",
    "| |_| | |_| |  \\ V /  / ___ \\  ",
    "|____/ \\___/    \\_/  /_/   \\_\\ ",
};

}  // namespace

void cli_main_motd(void*) {
    constexpr size_t lines = std::size(kBanner);
    for(size_t i = 0; i < lines; i++) {
        // Green climbs by 32 a line, from 96 to 224 over the five lines. A banner of more than
        // five lines would pass 255 and leave the range of a colour channel.
        const unsigned green = static_cast<unsigned>(96 + i * 32);
        printf("\033[38;2;255;%u;64m%s\033[0m", green, kBanner[i]);
        // With five lines, 5 / 2 is 2, so the label follows the third line.
        if(i == lines / 2) printf("\033[1m> CLI\033[0m");
        printf("\r\n");
    }
    printf("\r\nWelcome to the DOVA Box command line. Type `help` to list the commands.\r\n");
    const Version* version = teko_hal_version_get_firmware_version();
    // Without version information the greeting ends after the welcome line.
    if(version) {
        printf("Firmware version: %s %s (%s%s built on %s)\r\n", version_get_gitbranch(version),
            version_get_version(version), version_get_githash(version), version_get_dirty_flag(version) ? "-dirty" : "",
            version_get_builddate(version));
    }
}

void cli_commands_init(CliRegistry* registry) {
    for(const DeviceCommand& command : kDeviceCommands) {
        cli_registry_add_command_ex(
            registry, command.name, CliCommandFlagParallelSafe, command.callback, registry, kDeviceCommandStack);
    }
    for(const CliCommandRow& row : GANTRIX_CLI_COMMANDS) {
        cli_registry_add_command_ex(registry, row.name, row.flags, row.callback, registry, row.stack_size);
    }
}

// Brings the registry in line with the stored flag, adding the debug commands when it is set and
// deleting them when it is clear. The flag is read afresh on each call, so whoever changes it must
// call this afterwards for the change to show in the shell.
void cli_command_update_debug_mode(CliRegistry* registry) {
    const bool debug = teko_hal_nvm_is_flag_set(TekoHalNvmFlagDebug);
    for(const DeviceCommand& command : kDebugCommands) {
        if(debug) {
            cli_registry_add_command_ex(
                registry, command.name, CliCommandFlagParallelSafe, command.callback, registry, kDeviceCommandStack);
        } else {
            cli_registry_delete_command(registry, command.name);
        }
    }
}

void cli_on_system_start(void) {
    CliUntracedAllocations permanent;
    CliRegistry* registry = cli_registry_alloc();
    cli_commands_init(registry);
    // The registry is filled before it is published, so whoever opens the record finds the device
    // commands and the table already there.
    teko_record_create(RECORD_CLI, registry);
    cli_command_update_debug_mode(registry);
    // Started last, so the first serial session already sees the debug commands if the flag is
    // set.
    cli_serial_start(registry);
}
