// The shell: its thread and event loop, key handling, command execution, built-ins and
// notifications.

#include "cli_shell_i.h"

#include "teko/core/check.h"
#include "teko/core/event_flag.h"
#include "teko/core/log.h"
#include "teko/core/record.h"

#include <algorithm>
#include <cstdio>

#define TAG "CliShell"

namespace {

// Custom event of the shell's loop.
constexpr uint32_t kEventNotification = 1u << 0;
constexpr size_t kReadChunk = 64;
constexpr const char kShellThreadName[] = "CliShell";
constexpr const char kNotificationTitle[] = "notification";
constexpr const char kDocumentationAddress[] = "https://dovabox.example/docs/cli";
// The record a command run keeps open (applications started from commands go through it).
constexpr const char kLoaderRecord[] = "loader";

}  // namespace

// Lives on the caller's stack until its lock is released.
struct CliShellNotification {
    // Not copied: the caller is blocked until its request is released, which keeps the text valid
    // while it is printed.
    const char* text;
    TekoApiLock lock;
    CliShellNotification* next;
};

namespace {

void flush() {
    fflush(stdout);
}

// ---- built-ins ----

struct HelpListing {
    // Counts across both registries, so the three columns run on from one registry to the next.
    size_t count;
};

bool print_name(const char* name, const CliRegistryCommand*, void* context) {
    HelpListing* listing = static_cast<HelpListing*>(context);
    printf("%-30s", name);
    if(++listing->count % 3 == 0) printf("\r\n");
    return true;
}

void builtin_help(PipeSide*, TekoString*, void* context) {
    CliShell* shell = static_cast<CliShell*>(context);
    printf("Available commands:\r\n\033[32m");
    HelpListing listing = {0};
    for(CliRegistry* registry : shell->registries) cli_registry_get_commands(registry, print_name, &listing);
    if(shell->has_ext_config) {
        printf("\033[0m\r\nIf you added a new external command and can't see it above, run `reload_ext_cmds`");
    }
    printf("\033[0m\r\nFind out more: %s", kDocumentationAddress);
}

// Stopping the loop does not leave on_data at once, so the flag also makes it drop the characters
// that follow the command.
void builtin_exit(PipeSide*, TekoString*, void* context) {
    CliShell* shell = static_cast<CliShell*>(context);
    shell->line->about_to_exit = true;
    teko_event_loop_stop(shell->event_loop);
}

// ---- keys ----

void handle_combo(CliShell* shell, CliKeyCombo combo) {
    // The menu sees each key first. Keys it has no use for close it and still reach the line
    // editor, so typing a letter with the menu open does both.
    if(cli_shell_completions_handle_key(shell->completions, combo)) return;
    cli_shell_line_handle_key(shell->line, combo);
}

// Runs when a sequence has stalled. A lone ESC becomes the Esc key here; an unfinished longer
// sequence yields no key.
void on_ansi_timeout(void* context) {
    CliShell* shell = static_cast<CliShell*>(context);
    const CliAnsiParserResult result = cli_ansi_parser_feed_timeout(&shell->ansi_parser);
    if(result.is_done) {
        handle_combo(shell, result.result);
        flush();
    }
}

void on_data(PipeSide* pipe, void* context) {
    CliShell* shell = static_cast<CliShell*>(context);
    char chunk[kReadChunk];
    size_t available;
    // Reads until the pipe is empty. The conditions are tested again on each round because a
    // handled key may run a command, which can end the session or change the pipe's attachment.
    while(!shell->line->about_to_exit && shell->pipe_attached && (available = pipe_bytes_available(pipe)) > 0) {
        // Asks for no more than has arrived, in pieces of at most 64 bytes: 150 bytes are taken as
        // 64, 64 and 22.
        const size_t received = pipe_receive(pipe, chunk, std::min(available, sizeof(chunk)));
        teko_check(received > 0);
        for(size_t i = 0; i < received && !shell->line->about_to_exit; i++) {
            const CliAnsiParserResult result = cli_ansi_parser_feed(&shell->ansi_parser, chunk[i]);
            if(result.is_done) handle_combo(shell, result.result);
        }
    }
    // The input may have ended inside a sequence. The timer then decides between the Esc key and a
    // dropped fragment; once the parser is back at its start, a timer left from an earlier
    // fragment must not fire.
    if(shell->ansi_parser.state != CliAnsiParserStateInitial) {
        teko_event_loop_timer_start(shell->ansi_parsing_timer, kCliAnsiEscapeTimeoutMs);
    } else {
        teko_event_loop_timer_stop(shell->ansi_parsing_timer);
    }
    flush();
}

void on_broken(PipeSide* pipe, void* context) {
    CliShell* shell = static_cast<CliShell*>(context);
    // What is still in the pipe is read first.
    if(pipe_bytes_available(pipe) == 0) teko_event_loop_stop(shell->event_loop);
}

// Runs again after each command that had its own thread, so it sets the context and both callbacks
// every time. pipe_attached has to follow the real state, since detach_pipe relies on it.
void attach_pipe(CliShell* shell) {
    pipe_attach_to_event_loop(shell->pipe, shell->event_loop);
    pipe_set_callback_context(shell->pipe, shell);
    pipe_set_data_arrived_callback(shell->pipe, on_data, static_cast<TekoEventLoopEvent>(0));
    pipe_set_broken_callback(shell->pipe, on_broken, static_cast<TekoEventLoopEvent>(0));
    shell->pipe_attached = true;
}

void detach_pipe(CliShell* shell) {
    // Makes a second call harmless.
    if(!shell->pipe_attached) return;
    pipe_detach_from_event_loop(shell->pipe);
    shell->pipe_attached = false;
}

// ---- notifications ----

void print_notification(CliShell* shell, const char* text) {
    const char* title = shell->prompt ? teko_string_get_cstr(shell->prompt) : kNotificationTitle;
    // Back to column 1, so the first notification line overwrites the prompt. Each line erases its
    // own remainder, and the prompt, the edited line and an open menu are drawn again below.
    printf("\033[1G");
    TekoString* lines = teko_string_alloc_set_str(text);
    size_t start = 0;
    for(;;) {
        // For "a\r\nb" the first round finds the break at 1, prints "a" and goes on from 3; the
        // second finds none, prints "b" up to the end and leaves the loop.
        const size_t end = teko_string_search_str(lines, "\r\n", start);
        const size_t stop = end == TEKO_STRING_FAILURE ? teko_string_size(lines) : end;
        TekoString* one = teko_string_alloc();
        teko_string_set_n(one, lines, start, stop - start);
        printf("\033[96m[%s]\033[0m %s\033[0m\033[0K\r\n", title, teko_string_get_cstr(one));
        teko_string_free(one);
        if(end == TEKO_STRING_FAILURE) break;
        start = end + 2;
    }
    teko_string_free(lines);
    cli_shell_line_redraw(shell->line);
    cli_shell_completions_redraw(shell->completions);
    flush();
}

// Every waiting notification, oldest first; the list is empty afterwards.
CliShellNotification* take_notifications(CliShell* shell) {
    // The lock covers only the unlinking, so other callers can queue new requests while these are
    // being printed.
    TekoMutexLock guard(shell->notification_mutex);
    CliShellNotification* first = shell->notifications;
    shell->notifications = nullptr;
    // Must be cleared together with the head: a later caller would otherwise link itself to a
    // request that no longer exists.
    shell->notifications_last = nullptr;
    return first;
}

void on_custom_event(uint32_t events, void* context) {
    CliShell* shell = static_cast<CliShell*>(context);
    if(!(events & kEventNotification)) return;
    // One event may stand for several requests, so the whole list is worked off. An empty list is
    // fine.
    for(CliShellNotification* request = take_notifications(shell); request;) {
        // The request is gone once its caller is released.
        CliShellNotification* next = request->next;
        print_notification(shell, request->text);
        // Only after printing, because both the text and the request belong to the caller.
        teko_api_lock_unlock(request->lock);
        request = next;
    }
}

// From here on callers raise the event themselves. It has to run before the loop starts, with the
// custom event callback already set.
void open_notifications(CliShell* shell) {
    TekoMutexLock guard(shell->notification_mutex);
    shell->notification_loop = shell->event_loop;
    // Callers that came before the loop ran.
    if(shell->notifications) teko_event_loop_set_custom_event(shell->event_loop, kEventNotification);
}

// Callers that came too late are released, and later ones return at once: nobody waits for ever.
void close_notifications(CliShell* shell) {
    {
        // The block ends before take_notifications, which locks the same mutex itself. With
        // `finished` set under the lock, no request can be added after that last take.
        TekoMutexLock guard(shell->notification_mutex);
        shell->notification_loop = nullptr;
        shell->finished = true;
    }
    for(CliShellNotification* request = take_notifications(shell); request;) {
        CliShellNotification* next = request->next;
        teko_api_lock_unlock(request->lock);
        request = next;
    }
}

// ---- command threads ----

struct CommandRun {
    // Lives on the stack of cli_shell_execute_command, which joins the thread before it returns.
    CliRegistryCommand command;
    PipeSide* pipe;
    TekoString* args;
};

int32_t command_thread(void* context) {
    CommandRun* run = static_cast<CommandRun*>(context);
    if(!(run->command.flags & CliCommandFlagDontAttachStdio)) pipe_install_as_stdio(run->pipe);
    run->command.execute_callback(run->pipe, run->args, run->command.context);
    // Pushes out what the command left in the buffer before its thread ends and the shell prints
    // again.
    fflush(stdout);
    return 0;
}

bool find_command(CliShell* shell, const char* name, CliRegistryCommand* command) {
    // The owner's registry comes first, so an owner's command named "help" hides the built-in one.
    for(CliRegistry* registry : shell->registries) {
        if(cli_registry_get_command(registry, name, command)) return true;
    }
    return false;
}

// ---- the thread ----

void free_parts(CliShell* shell) {
    // The pipe and the timer both hang on the loop and go before it. The menu and the line, which
    // the loop's callbacks use, go after it.
    detach_pipe(shell);
    teko_event_loop_timer_free(shell->ansi_parsing_timer);
    teko_event_loop_free(shell->event_loop);
    shell->event_loop = nullptr;
    cli_shell_completions_free(shell->completions);
    cli_shell_line_free(shell->line);
    cli_registry_free(shell->registries[1]);
    shell->registries[1] = nullptr;
}

int32_t shell_thread(void* context) {
    CliShell* shell = static_cast<CliShell*>(context);
    // With a pipe that is already closed there is no session: none of the parts are created, and
    // only the final steps below run.
    if(pipe_state(shell->pipe) == PipeStateOpen) {
        CliRegistry* builtins = cli_registry_alloc();
        // The built-ins work on the shell's own line and loop, so they run on its thread with the
        // pipe still attached.
        const CliCommandFlag flags = CliCommandFlagParallelSafe | CliCommandFlagUseShellThread;
        cli_registry_add_command(builtins, "help", flags, builtin_help, shell);
        cli_registry_add_command(builtins, "?", flags, builtin_help, shell);
        cli_registry_add_command(builtins, "exit", flags, builtin_exit, shell);
        shell->registries[1] = builtins;
        shell->line = cli_shell_line_alloc(shell);
        shell->completions = cli_shell_completions_alloc(shell, shell->line);
        cli_ansi_parser_reset(&shell->ansi_parser);
        shell->event_loop = teko_event_loop_alloc();
        shell->ansi_parsing_timer =
            teko_event_loop_timer_alloc(shell->event_loop, on_ansi_timeout, TekoEventLoopTimerTypeOnce, shell);
        teko_event_loop_set_custom_event_callback(shell->event_loop, on_custom_event, shell);
        open_notifications(shell);
        attach_pipe(shell);
        // Must come before the greeting, which prints to standard output.
        pipe_install_as_stdio(shell->pipe);

        TEKO_LOG_D(TAG, "Started");
        shell->motd(shell->callback_context);
        cli_shell_line_prompt(shell->line);
        flush();
        // Stays here for the whole session, until a handler such as builtin_exit or on_broken
        // stops the loop.
        teko_event_loop_run(shell->event_loop);
        // Before the loop goes: a caller must not raise an event on a freed loop.
        close_notifications(shell);
        flush();
        TEKO_LOG_D(TAG, "Stopped");
        free_parts(shell);
    }
    // Needed when the session was skipped, to release callers already queued. After a normal
    // session it finds nothing left to do.
    close_notifications(shell);
    if(shell->free_pipe_on_exit) {
        pipe_free(shell->pipe);
        shell->pipe = nullptr;
    }
    return 0;
}

}  // namespace

void cli_shell_execute_command(CliShell* shell, TekoString* command_line) {
    teko_check(shell && command_line);
    TekoString* name = teko_string_alloc_set(command_line);
    TekoString* args = teko_string_alloc();
    // Splits at the first space only: "echo a b" gives the name "echo" and the arguments "a b", 8
    // - 4 - 1 = 3 characters. Without a space the arguments are empty.
    const size_t space = teko_string_search_char(command_line, ' ', 0);
    if(space != TEKO_STRING_FAILURE) {
        teko_string_left(name, space);
        teko_string_set_n(args, command_line, space + 1, teko_string_size(command_line) - space - 1);
    }

    TekoRecordHolder<void> loader(kLoaderRecord);
    CliRegistryCommand command;
    // `command` is filled in only when the lookup succeeds, so it must not be read on the failure
    // path.
    if(!find_command(shell, teko_string_get_cstr(name), &command)) {
        printf("\033[31mcould not find command `%s`, try `help`\033[0m", teko_string_get_cstr(name));
    } else if(command.flags & CliCommandFlagUseShellThread) {
        command.execute_callback(shell->pipe, args, command.context);
    } else {
        // The shell's buffered output has to reach the pipe before the command writes to it from
        // another thread.
        flush();
        // Keys typed meanwhile go to the command.
        detach_pipe(shell);
        CommandRun run = {command, shell->pipe, args};
        TekoThread* thread = teko_thread_alloc_ex(
            teko_string_get_cstr(name), static_cast<uint32_t>(command.stack_depth), command_thread, &run);
        teko_thread_start(thread);
        // Blocks the shell's loop until the command ends, so notifications raised meanwhile are
        // printed only afterwards. It also keeps `run`, `args` and the name valid for the thread.
        teko_thread_join(thread);
        teko_thread_free(thread);
        attach_pipe(shell);
    }
    teko_string_free(args);
    teko_string_free(name);
}

CliShell* cli_shell_alloc(
    CliShellMotd motd, void* context, PipeSide* pipe, CliRegistry* registry, const CliCommandExternalConfig* ext_config) {
    teko_check(motd && pipe && registry);
    // The braces zero all fields: no prompt text, an empty notification list, no loop and not
    // finished.
    CliShell* shell = new CliShell{};
    shell->motd = motd;
    shell->callback_context = context;
    shell->pipe = pipe;
    shell->registries[0] = registry;
    if(ext_config) {
        // Copies the pointers, not the strings they point to.
        shell->ext_config = *ext_config;
        shell->has_ext_config = true;
    }
    shell->prompt_formatted = teko_string_alloc_set_str(">: ");
    shell->notification_mutex = teko_mutex_alloc(TekoMutexTypeNormal);
    shell->thread = teko_thread_alloc_ex(kShellThreadName, kCliShellStackSize, shell_thread, shell);
    return shell;
}

void cli_shell_set_prompt(CliShell* shell, const char* prompt) {
    teko_check(shell && prompt);
    // The shell's thread reads the prompt without a lock, so it may change only while that thread
    // is stopped.
    teko_check(teko_thread_get_state(shell->thread) == TekoThreadStateStopped);
    if(!shell->prompt) shell->prompt = teko_string_alloc();
    teko_string_set_str(shell->prompt, prompt);
    teko_string_printf(shell->prompt_formatted, "%s>: ", prompt);
}

void cli_shell_free_pipe_on_exit(CliShell* shell) {
    teko_check(shell);
    teko_check(teko_thread_get_state(shell->thread) == TekoThreadStateStopped);
    shell->free_pipe_on_exit = true;
}

void cli_shell_start(CliShell* shell) {
    teko_check(shell);
    teko_thread_start(shell->thread);
}

void cli_shell_join(CliShell* shell) {
    teko_check(shell);
    teko_thread_join(shell->thread);
}

// Frees what cli_shell_alloc and cli_shell_set_prompt created. The session's parts were freed by
// the shell's own thread, and the pipe side is not touched here.
void cli_shell_free(CliShell* shell) {
    teko_check(shell);
    teko_check(teko_thread_get_state(shell->thread) == TekoThreadStateStopped);
    teko_thread_free(shell->thread);
    teko_mutex_free(shell->notification_mutex);
    if(shell->prompt) teko_string_free(shell->prompt);
    teko_string_free(shell->prompt_formatted);
    delete shell;
}

void cli_shell_notification_print(CliShell* shell, const char* text) {
    teko_check(shell && text);
    // The shell's thread would wait here for its own loop to print, and so for ever.
    teko_check(teko_thread_get_current() != shell->thread);
    CliShellNotification request = {text, nullptr, nullptr};
    {
        // The check and the hand-over are one step for the shell's end.
        TekoMutexLock guard(shell->notification_mutex);
        if(shell->finished) return;
        // Created locked, so the wait below blocks until the shell's thread unlocks it. The early
        // return above comes first and leaves nothing to free.
        request.lock = teko_api_lock_alloc_locked();
        // Appending at the tail keeps the list oldest first.
        if(shell->notifications_last) {
            shell->notifications_last->next = &request;
        } else {
            shell->notifications = &request;
        }
        shell->notifications_last = &request;
        // Raised under the mutex, so close_notifications cannot clear the pointer and let the loop
        // be freed in between. Without a loop yet, open_notifications raises the event later.
        if(shell->notification_loop) teko_event_loop_set_custom_event(shell->notification_loop, kEventNotification);
    }
    // Outside the mutex, which the shell's thread needs to take the request.
    teko_api_lock_wait_unlock_and_free(request.lock);
}
