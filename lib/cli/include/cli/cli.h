#pragma once
// Command registries: thread-safe dictionaries from a command name to the function that runs it.
// The system registry is published as the record "cli"; any service may add or remove commands
// in it at any time.

#include "containers/pipe.h"
#include "teko/core/string.h"

#include <cstddef>
#include <cstdint>

#define RECORD_CLI "cli"

typedef enum : uint32_t {
    // Runs in its own thread with the shell's pipe as standard input and output.
    CliCommandFlagDefault = 0,
    // May run while other activity goes on (recorded, not enforced by the shell).
    CliCommandFlagParallelSafe = (1 << 0),
    // Does not need to keep the device awake (recorded, not enforced by the shell).
    CliCommandFlagInsomniaSafe = (1 << 1),
    // The command's thread does not get the pipe as standard input and output.
    CliCommandFlagDontAttachStdio = (1 << 2),
    // Runs directly on the shell's thread.
    CliCommandFlagUseShellThread = (1 << 3),
    // Reserved for commands loaded from files.
    CliCommandFlagExternal = (1 << 4),
} CliCommandFlag;

inline constexpr CliCommandFlag operator|(CliCommandFlag a, CliCommandFlag b) {
    return static_cast<CliCommandFlag>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}

// `args` is everything after the first space of the line; the command may consume it.
typedef void (*CliCommandExecuteCallback)(PipeSide* pipe, TekoString* args, void* context);

typedef struct {
    void* context;
    CliCommandExecuteCallback execute_callback;
    CliCommandFlag flags;
    size_t stack_depth;  // bytes of stack for the command's thread
} CliRegistryCommand;

inline constexpr size_t kCliRegistryDefaultStackDepth = 4096;

typedef struct CliRegistry CliRegistry;

CliRegistry* cli_registry_alloc(void);
// Nobody may hold the registry's lock.
void cli_registry_free(CliRegistry* registry);

// Adds or replaces a command. The name must not contain a space and the callback must be given;
// UseShellThread and DontAttachStdio do not go together.
void cli_registry_add_command_ex(CliRegistry* registry, const char* name, CliCommandFlag flags,
    CliCommandExecuteCallback callback, void* context, size_t stack_size);
// The same with a stack of 4096 bytes.
void cli_registry_add_command(
    CliRegistry* registry, const char* name, CliCommandFlag flags, CliCommandExecuteCallback callback, void* context);
// The name is trimmed of spaces, line ends and tabs, and remaining spaces become "_". Removing a
// missing name does nothing.
void cli_registry_delete_command(CliRegistry* registry, const char* name);
// Copies the entry into `result`; false when there is no such command.
bool cli_registry_get_command(CliRegistry* registry, const char* name, CliRegistryCommand* result);

// For walking the commands (help, completions) under one lock.
void cli_registry_lock(CliRegistry* registry);
void cli_registry_unlock(CliRegistry* registry);
// Calls `callback` for every command in name order, under the lock; it stops when the callback
// returns false. The callback must not change the registry.
typedef bool (*CliRegistryWalkCallback)(const char* name, const CliRegistryCommand* command, void* context);
void cli_registry_get_commands(CliRegistry* registry, CliRegistryWalkCallback callback, void* context);
size_t cli_registry_command_count(CliRegistry* registry);
