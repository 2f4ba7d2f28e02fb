#pragma once
// The system's command line: the registry "cli" with the device commands, its greeting, and the
// shell on the serial console.

#include "cli/cli.h"
#include "teko/core/memmgr.h"
#include "teko/core/string.h"
#include "teko/core/thread.h"

// Start-up hook: makes the registry, adds the device commands, publishes it as the record "cli",
// applies the debug-mode command set and starts the shell on the serial console.
void cli_on_system_start(void);

// The system greeting: the product banner and the firmware version.
void cli_main_motd(void* context);

// Adds the device commands and the command table.
void cli_commands_init(CliRegistry* registry);
// The debug-only commands are in the registry exactly while the debug flag is set.
void cli_command_update_debug_mode(CliRegistry* registry);

// Runs one command on the co-processor's own command line and copies its answer (without the
// echo and the prompt) into `response`. False when the co-processor's console did not answer.
bool cli_command_sl_cli_send_command_get_response(const char* command, TekoString* response);

// Starts a shell on the serial console when the board has console input; a new session starts
// whenever the previous one is left with "exit".
void cli_serial_start(CliRegistry* registry);

// What is made in this scope lives on after the thread (the start-up hooks' objects) or is
// freed by another thread (a pipe side the shell frees): it is left out of the thread's heap
// balance, which would otherwise report it when the thread ends.
class CliUntracedAllocations {
public:
    CliUntracedAllocations()
        : thread_(teko_thread_get_current_id())
        , traced_(memmgr_heap_get_thread_memory(thread_) != kUntraced) {
        if(traced_) memmgr_heap_disable_thread_trace(thread_);
    }
    ~CliUntracedAllocations() {
        if(traced_) memmgr_heap_enable_thread_trace(thread_);
    }
    CliUntracedAllocations(const CliUntracedAllocations&) = delete;
    CliUntracedAllocations& operator=(const CliUntracedAllocations&) = delete;

private:
    static constexpr size_t kUntraced = 0xFFFFFFFFu;
    TekoThreadId thread_;
    bool traced_;
};
