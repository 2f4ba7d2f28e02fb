#pragma once
// The shell's parts: the line editor, the completion menu and the shell itself.

#include "cli/shell/cli_ansi.h"
#include "cli/shell/cli_shell.h"
#include "teko/core/event_loop.h"
#include "teko/core/event_loop_timer.h"
#include "teko/core/mutex.h"

#include <array>
#include <atomic>
#include <string>
#include <vector>

struct CliShellLine;
struct CliShellCompletions;
struct CliShellNotification;

typedef enum {
    CliShellCompletionSegmentTypeCommand = 0,
    CliShellCompletionSegmentTypeArguments = 1,
} CliShellCompletionSegmentType;

typedef struct {
    CliShellCompletionSegmentType type;
    size_t start;
    size_t length;
} CliShellCompletionSegment;

struct CliShell {
    CliShellMotd motd;
    void* callback_context;
    bool free_pipe_on_exit;
    std::array<CliRegistry*, 2> registries;  // [0] the owner's, [1] the built-ins
    CliCommandExternalConfig ext_config;
    bool has_ext_config;
    TekoThread* thread;
    TekoString* prompt;            // the text given, or null
    TekoString* prompt_formatted;  // "<text>>: "
    TekoEventLoop* event_loop;
    CliAnsiParser ansi_parser;
    TekoEventLoopTimer* ansi_parsing_timer;
    CliShellCompletions* completions;
    CliShellLine* line;
    PipeSide* pipe;
    bool pipe_attached;
    // Notifications wait in a list of the callers' own requests: no bound, so a caller never
    // waits for room that an ending shell would not make.
    TekoMutex* notification_mutex;
    CliShellNotification* notifications;  // oldest first
    CliShellNotification* notifications_last;
    TekoEventLoop* notification_loop;  // set while the loop runs
    bool finished;                     // no more notifications are taken
};

// ---- line editor ----
struct CliShellLine {
    size_t history_position;  // 0: the line being edited
    size_t line_position;     // cursor, characters from the start of the line
    std::array<TekoString*, kCliShellHistoryDepth> history;
    size_t history_entries;
    CliShell* shell;
    bool about_to_exit;
};

CliShellLine* cli_shell_line_alloc(CliShell* shell);
void cli_shell_line_free(CliShellLine* line);
TekoString* cli_shell_line_get_selected(CliShellLine* line);
// The line being edited, taking over the selected history entry first.
TekoString* cli_shell_line_get_editing(CliShellLine* line);
size_t cli_shell_line_prompt_length(CliShellLine* line);
// Terminal column (1-based) of a position in the line.
size_t cli_shell_line_column(CliShellLine* line, size_t position);
// "\r\n" and the prompt.
void cli_shell_line_prompt(CliShellLine* line);
// Prompt and line again, cursor in place.
void cli_shell_line_redraw(CliShellLine* line);
// Moves over one run of characters of the same class; `left` towards the start.
size_t cli_shell_line_skip_run(const TekoString* text, size_t position, bool left);
bool cli_shell_line_handle_key(CliShellLine* line, CliKeyCombo combo);

// ---- completions ----
struct CliShellCompletions {
    CliShell* shell;
    CliShellLine* line;
    std::vector<std::string> variants;
    size_t selected;
    bool is_displaying;
    CliShellCompletionSegment segment;
};

CliShellCompletions* cli_shell_completions_alloc(CliShell* shell, CliShellLine* line);
void cli_shell_completions_free(CliShellCompletions* completions);
CliShellCompletionSegment cli_shell_completions_segment(CliShellCompletions* completions);
// Prints the menu below the line again (after a notification).
void cli_shell_completions_redraw(CliShellCompletions* completions);
bool cli_shell_completions_handle_key(CliShellCompletions* completions, CliKeyCombo combo);

// ---- the shell ----
// Runs a command line (already trimmed).
void cli_shell_execute_command(CliShell* shell, TekoString* command);
void cli_shell_stop(CliShell* shell);

// One record of a component's key table: exact modifiers and key.
template <typename Component>
struct CliShellKeyBinding {
    uint8_t modifiers;
    uint8_t key;
    bool (*action)(Component* component, CliKeyCombo combo);
};

// Tries the records in order; when none consumes the key the fallback runs. True when the key
// was consumed.
template <typename Component, size_t N>
bool cli_shell_dispatch_key(Component* component, const std::array<CliShellKeyBinding<Component>, N>& table,
    bool (*fallback)(Component*, CliKeyCombo), CliKeyCombo combo) {
    for(const auto& binding : table) {
        if(binding.modifiers == combo.modifiers && binding.key == combo.key && binding.action(component, combo)) {
            return true;
        }
    }
    return fallback(component, combo);
}
