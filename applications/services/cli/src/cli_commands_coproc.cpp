// The co-processor's own command line: `sl_cli` hands the caller's pipe to it, `device_info`
// asks it one question.

#include "cli_commands_i.h"
#include "cli_main/cli_main.h"

#include "cli_intercom/cli_intercom.h"
#include "teko/core/kernel.h"
#include "teko/core/record.h"
#include "teko_hal/version.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr size_t kPrivatePipeSize = 128;
constexpr const char kPrompt[] = "\r\n917>: ";
constexpr const char kLineEnd[] = "\r\n";
// The co-processor answers within milliseconds; a silent one must not hang the command.
constexpr uint32_t kAnswerTimeoutMs = 2000;
// Until the device-name record exists, the name every device starts with.
constexpr const char kDefaultDeviceName[] = "DOVA Box";

// Reads until `terminator` (not kept); what came before it goes to `out` when given. False when
// the co-processor falls silent or the session ends first.
bool read_until(PipeSide* pipe, const char* terminator, TekoString* out) {
    TekoString* seen = teko_string_alloc();
    bool found = false;
    char byte;
    while(cli_command_receive_byte(pipe, &byte, kAnswerTimeoutMs)) {
        teko_string_push_back(seen, byte);
        if(teko_string_end_with_str(seen, terminator)) {
            found = true;
            break;
        }
    }
    if(found && out) {
        teko_string_set(out, seen);
        teko_string_left(out, teko_string_size(seen) - std::strlen(terminator));
    }
    teko_string_free(seen);
    return found;
}

void print_info_line(const char* key, const char* value, bool, void*) {
    printf("%-30s: %s\r\n", key, value);
}

void print_spawn_error(CliIntercomSpawnResult result) {
    if(result == CliIntercomSpawnAlreadyAttached) printf("The co-processor console is in use");
    else printf("The co-processor console does not answer");
}

}  // namespace

bool cli_command_sl_cli_send_command_get_response(const char* command, TekoString* response) {
    // Until the link has come up there is no bridge, and nothing would answer.
    auto cli = TekoRecordHolder<CliIntercom>::try_open(RECORD_CLI_INTERCOM);
    if(!cli) return false;
    PipeSideBundle bundle = pipe_alloc(kPrivatePipeSize, 1);
    bool answered = false;
    if(cli_intercom_spawn(cli.get(), bundle.bobs_side) == CliIntercomSpawnOk) {
        PipeSide* own = bundle.alices_side;
        if(read_until(own, kPrompt, nullptr)) {
            pipe_send(own, command, std::strlen(command));
            pipe_send(own, "\r", 1);
            answered = read_until(own, kLineEnd, nullptr) && read_until(own, kPrompt, response);
        }
        // Dropping our side ends the session; then the bridge lets go of its side.
        pipe_free(own);
        cli_intercom_join(cli.get());
    } else {
        pipe_free(bundle.alices_side);
    }
    pipe_free(bundle.bobs_side);
    return answered;
}

void cli_command_device_info(PipeSide*, TekoString*, void*) {
    printf("%-30s: %s\r\n", "name", kDefaultDeviceName);
    teko_hal_version_info(print_info_line, nullptr);
    TekoString* response = teko_string_alloc();
    const bool answered = cli_command_sl_cli_send_command_get_response("device_info", response);
    printf("%-30s: %s\r\n", "sl_intercom_status", answered ? "ok" : "error");
    teko_string_free(response);
}

void cli_command_sl_cli(PipeSide* pipe, TekoString*, void*) {
    auto cli = TekoRecordHolder<CliIntercom>::try_open(RECORD_CLI_INTERCOM);
    if(!cli) {
        print_spawn_error(CliIntercomSpawnNotSent);
        return;
    }
    fflush(stdout);
    const CliIntercomSpawnResult result = cli_intercom_spawn(cli.get(), pipe);
    if(result != CliIntercomSpawnOk) {
        print_spawn_error(result);
        return;
    }
    // The bridge owns the pipe until the session ends ("exit" there, or the user hangs up).
    cli_intercom_join(cli.get());
}
