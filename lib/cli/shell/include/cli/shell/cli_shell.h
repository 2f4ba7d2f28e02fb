#pragma once
// A shell serves one interactive session over a pipe: greeting, prompt, line editing with a
// history of 10 lines, Tab completion of command names, and commands from its registries, each
// run in its own thread with the pipe as standard input and output. Output uses ANSI/VT100
// control sequences.

#include "cli/cli.h"
#include "containers/pipe.h"

#include <cstddef>

// Prints the greeting; runs on the shell's thread with the pipe as standard output.
typedef void (*CliShellMotd)(void* context);

// Commands loaded from files (none in this system).
typedef struct {
    const char* search_directory;
    const char* fal_prefix;
    const char* appid;
} CliCommandExternalConfig;

typedef struct CliShell CliShell;

inline constexpr size_t kCliShellHistoryDepth = 10;
// Longest line the editor takes; further characters ring the bell.
inline constexpr size_t kCliShellMaxLineLength = 512;
inline constexpr size_t kCliShellStackSize = 4096;

// `motd`, `pipe` and `registry` are required; `ext_config` may be null. The shell's thread
// ("CliShell") is created, not started.
CliShell* cli_shell_alloc(
    CliShellMotd motd, void* context, PipeSide* pipe, CliRegistry* registry, const CliCommandExternalConfig* ext_config);
// Only before the shell starts: the prompt shows as "<text>>: ".
void cli_shell_set_prompt(CliShell* shell, const char* prompt);
// Only before the shell starts: the shell frees its pipe side when it ends.
void cli_shell_free_pipe_on_exit(CliShell* shell);
void cli_shell_start(CliShell* shell);
// Waits until the session has ended ("exit", Ctrl+D or a broken pipe).
void cli_shell_join(CliShell* shell);
// After the shell has ended (or was never started).
void cli_shell_free(CliShell* shell);

// From any thread but the shell's, while the shell runs: prints `text` (lines separated by
// "\r\n") above the prompt and waits until it has been printed. Returns at once once the shell has
// ended; a caller waiting as it ends is released.
void cli_shell_notification_print(CliShell* shell, const char* text);
