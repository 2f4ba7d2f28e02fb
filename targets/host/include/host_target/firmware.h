#pragma once
// The firmware's entry point and its update boot path.

#include <cstdint>

// After reset: brings up the runtime and either starts "Init" (normal boot) or tries the update
// stage (update boot). Never returns.
[[noreturn]] void firmware_main(void);
// Body of the "Init" thread.
int32_t init_task(void* context);
// Loads and checks the update stage named by the pointer file and runs it. Returns only when
// the update cannot be started.
void platform_boot_to_update(void);

// The host process's own main: reads the board settings from the command line.
int host_main(int argc, char** argv);
