#pragma once
// The logic of the `power` command: the sub-commands and the information printers. Output goes
// to the calling thread's standard output.

#include "power/power.h"
#include "toolbox/property_value.h"

// Runs one `power` command line (the text after "power").
void power_cli_command(Power* power, const char* args);
// The power information and the USB PD information as key/value lines.
void power_info_properties(const PowerInfo* info, PropertyValueCallback out, void* context);
void power_pd_info_properties(const PowerPdInfo* info, PropertyValueCallback out, void* context);
