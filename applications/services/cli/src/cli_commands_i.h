#pragma once
// The command functions of the system registry.

#include "cli/cli.h"
#include "cli/cli_args.h"

void cli_command_echo(PipeSide* pipe, TekoString* args, void* context);
void cli_command_uptime(PipeSide* pipe, TekoString* args, void* context);
void cli_command_free(PipeSide* pipe, TekoString* args, void* context);
void cli_command_free_blocks(PipeSide* pipe, TekoString* args, void* context);
void cli_command_log(PipeSide* pipe, TekoString* args, void* context);
void cli_command_top(PipeSide* pipe, TekoString* args, void* context);
void cli_command_date(PipeSide* pipe, TekoString* args, void* context);
void cli_command_device_info(PipeSide* pipe, TekoString* args, void* context);
void cli_command_sysctl(PipeSide* pipe, TekoString* args, void* context);
void cli_command_light_sensor(PipeSide* pipe, TekoString* args, void* context);
void cli_command_sl_cli(PipeSide* pipe, TekoString* args, void* context);
void cli_command_gpio(PipeSide* pipe, TekoString* args, void* context);
void cli_command_storage(PipeSide* pipe, TekoString* args, void* context);
void cli_command_input(PipeSide* pipe, TekoString* args, void* context);
void cli_command_loader(PipeSide* pipe, TekoString* args, void* context);
void cli_command_display(PipeSide* pipe, TekoString* args, void* context);
void cli_command_status_lights(PipeSide* pipe, TekoString* args, void* context);
void cli_command_audio(PipeSide* pipe, TekoString* args, void* context);
void cli_command_otp(PipeSide* pipe, TekoString* args, void* context);

// Reads one byte from the pipe, waiting at most `timeout_ms` (TekoWaitForever: as long as the
// pipe lasts). False on a time-out or a broken pipe.
bool cli_command_receive_byte(PipeSide* pipe, char* byte, uint32_t timeout_ms);

typedef enum {
    CliAnswerYes,
    CliAnswerNo,
    CliAnswerGone,  // the pipe broke before an answer
} CliAnswer;

// Waits for y/Y or n/N; other keys are ignored.
CliAnswer cli_command_ask_yes_no(PipeSide* pipe);
