#pragma once
// The `power` command: the sub-commands and the information printers. Output goes to the calling
// thread's standard output.

#include "power/power.h"
#include "teko/core/string.h"
#include "toolbox/property_value.h"

typedef struct PipeSide PipeSide;

// The command's callback for the registry "cli": opens the record "power" and runs the line.
void power_cli(PipeSide* pipe, TekoString* args, void* context);
// Runs one `power` command line (the text after "power"; consumed). With a pipe, the wait of
// `power off` for USB to go also ends on Ctrl+C or a hang-up; without one it lasts until then.
void power_cli_run(Power* power, PipeSide* pipe, TekoString* args);
// The same for a plain text, without a pipe.
void power_cli_command(Power* power, const char* args);
// The power information and the USB PD information as key/value lines.
void power_info_properties(const PowerInfo* info, PropertyValueCallback out, void* context);
void power_pd_info_properties(const PowerPdInfo* info, PropertyValueCallback out, void* context);
