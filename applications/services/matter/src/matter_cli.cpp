// The `matter` console: a nested shell with its own registry, and a forwarder that turns the
// service's events into notifications above the prompt.

#include "matter/matter_cli.h"

#include "matter/matter.h"

#include "cli/cli.h"
#include "cli/cli_args.h"
#include "cli/shell/cli_shell.h"
#include "teko/core/check.h"
#include "teko/core/message_queue.h"
#include "teko/core/record.h"
#include "teko/core/thread.h"

#include <cstdio>

namespace {

// Runs a nested shell whose commands act on one service handle, passed to each as its untyped
// context. Typed words become service calls or a usage text. Events take a separate path: the
// subscription callback copies them into a bounded queue and a second thread prints them through
// the shell. Both ends of that path share a session on the stack of matter_cli, which therefore
// has to stop the producer, then the consumer, before it frees what they use.
constexpr size_t kSubCommandStack = 2048;
constexpr size_t kForwarderStack = 2048;
// With eight messages waiting, a ninth event is lost, because on_event does not wait for room; the
// stop message does.
constexpr uint32_t kEventQueueLength = 8;
constexpr const char kPrompt[] = "matter";

// The index is the enum value: command_startup casts it straight to MatterSwitchStartupMode, so
// "toggle" at index 2 selects mode 2. Keep the order equal to the enum's; an enum that grows
// without a new word here leaves a null entry for the comparison loop.
constexpr const char* kStartupModeWords[MatterSwitchStartupModeMax] = {"off", "on", "toggle", "last"};

// What the forwarder gets: a service event, or the end of the console.
typedef struct {
    // When set, the forwarder leaves its loop without reading the event beside it.
    bool stop;
    MatterEvent event;
} MatterCliMessage;

// Lent by pointer to the callback and the forwarder thread, so both fields are filled before
// either starts and the struct outlives both.
typedef struct {
    CliShell* shell;
    TekoMessageQueue* queue;
} MatterCliSession;

// "Switch: ON" in green or "Switch: OFF" in red.
void switch_text(bool state, TekoString* out) {
    // The closing reset code keeps the colour from running into the prompt or whatever is printed
    // next.
    teko_string_printf(out, "Switch: %s%s%s", state ? "\033[32m" : "\033[31m", state ? "ON" : "OFF", "\033[0m");
}

const char* commissioning_word(MatterCommissioningStatus status) {
    switch(status) {
    case MatterCommissioningStatusStarted:
        return "started";
    case MatterCommissioningStatusComplete:
        return "complete";
    case MatterCommissioningStatusFailed:
        return "failed";
    default:
        return "unknown";
    }
}

// The cast cannot verify the type; it relies on registry_alloc and matter_cli passing the service
// handle as context.
MatterSrv* matter_of(void* context) {
    teko_check(context);
    return static_cast<MatterSrv*>(context);
}

// The only word of the arguments; false when there is none or more than one.
bool read_single_word(TekoString* args, TekoString* word) {
    // The first call takes one word out of args, so the second sees only the rest: "on off" leaves
    // "off" and fails. The word may be filled even on failure, which is why callers test the
    // result before comparing.
    return args_read_string_and_trim(args, word) && teko_string_empty(args);
}

void command_switch(PipeSide*, TekoString* args, void* context) {
    TekoString* word = teko_string_alloc();
    const bool parsed = read_single_word(args, word);
    if(parsed && teko_string_cmpi_str(word, "on") == 0) {
        matter_set_switch_state(matter_of(context), true);
    } else if(parsed && teko_string_cmpi_str(word, "off") == 0) {
        matter_set_switch_state(matter_of(context), false);
    } else {
        printf("Usage: switch <state>\r\n");
        printf("  state: on|off\r\n");
    }
    teko_string_free(word);
}

void command_startup(PipeSide*, TekoString* args, void* context) {
    TekoString* word = teko_string_alloc();
    bool done = false;
    if(read_single_word(args, word)) {
        // "TOGGLE" passes over indexes 0 and 1, matches at 2 regardless of case, and done ends the
        // loop. A missing, extra or unknown word leaves done false and leads to the usage text.
        for(size_t mode = 0; mode < MatterSwitchStartupModeMax && !done; mode++) {
            if(teko_string_cmpi_str(word, kStartupModeWords[mode]) != 0) continue;
            matter_set_switch_startup_mode(matter_of(context), static_cast<MatterSwitchStartupMode>(mode));
            done = true;
        }
    }
    if(!done) {
        printf("Usage: startup <mode>\r\n");
        printf("  mode: off|on|toggle|last\r\n");
    }
    teko_string_free(word);
}

void command_reset(PipeSide*, TekoString*, void* context) {
    matter_factory_reset(matter_of(context));
    printf("Done. Please do a manual hardware reset of both chips.\r\n");
}

void command_comm(PipeSide*, TekoString*, void* context) {
    TekoString* qr_code = teko_string_alloc();
    TekoString* manual_code = teko_string_alloc();
    // The window length doubles as the result: 0 means failure and the codes are not printed,
    // while 900 is reported as "900 seconds".
    const size_t window_s = matter_enable_commissioning(matter_of(context), qr_code, manual_code);
    if(window_s == 0) {
        printf("\033[31mfailed to enable commissioning\r\n\033[0m");
    } else {
        printf("Manual pairing code : %s\r\n", teko_string_get_cstr(manual_code));
        printf("QR code payload     : %s\r\n", teko_string_get_cstr(qr_code));
        printf("Ready to pair for   : %zu seconds\r\n", window_s);
    }
    teko_string_free(manual_code);
    teko_string_free(qr_code);
}

void command_fabrics(PipeSide*, TekoString*, void* context) {
    if(matter_is_commissioned(matter_of(context))) {
        printf("device is commissioned to one or more fabrics\r\n");
    } else {
        printf("device is not commissioned to any fabric\r\n");
    }
}

void motd(void* context) {
    MatterSrv* matter = matter_of(context);
    TekoString* state = teko_string_alloc();
    switch_text(matter_get_switch_state(matter), state);
    printf("\r\n");
    printf("\33[30m\33[107m   ↓  Matter  \33[0m\r\n");
    printf("\33[30m\33[107m  ↗ ↖ CLI     \33[0m\r\n");
    printf("\r\n");
    // No line break at the end, since the prompt brings its own.
    printf("  %s", teko_string_get_cstr(state));
    teko_string_free(state);
}

// On the service's thread: hand the event over without waiting. A full queue drops it (the
// console is behind; the service must not wait for it).
void on_event(const void* message, void* context) {
    MatterCliSession* session = static_cast<MatterCliSession*>(context);
    MatterCliMessage forward{};
    // Copied by value, so the queue keeps no pointer to the publisher's message; the zeroed struct
    // leaves stop false.
    forward.event = *static_cast<const MatterEvent*>(message);
    teko_message_queue_put(session->queue, &forward, 0);
}

// Prints events above the prompt until told to stop. A thread of its own: printing waits for the
// shell, and the shell may be waiting for a sub-command that waits for the service.
int32_t forwarder(void* context) {
    MatterCliSession* session = static_cast<MatterCliSession*>(context);
    TekoString* text = teko_string_alloc();
    for(;;) {
        MatterCliMessage message;
        teko_check(teko_message_queue_get(session->queue, &message, TekoWaitForever) == TekoStatusOk);
        if(message.stop) break;
        // Every type other than a switch event is read as a commissioning event, so a new event
        // type needs its own branch here.
        if(message.event.type == MatterEventTypeSwitchState) {
            switch_text(message.event.switch_state, text);
        } else {
            teko_string_printf(text, "Commissioning status: %s", commissioning_word(message.event.commissioning));
        }
        cli_shell_notification_print(session->shell, teko_string_get_cstr(text));
    }
    teko_string_free(text);
    return 0;
}

CliRegistry* registry_alloc(MatterSrv* matter) {
    CliRegistry* registry = cli_registry_alloc();
    struct Row {
        const char* name;
        CliCommandExecuteCallback callback;
    };
    constexpr Row kRows[] = {
        {"switch", command_switch},
        {"startup", command_startup},
        {"reset", command_reset},
        {"comm", command_comm},
        {"fabrics", command_fabrics},
    };
    for(const Row& row : kRows) {
        // The service handle registered here is what matter_of gets back in each command. The
        // caller frees the registry.
        cli_registry_add_command_ex(registry, row.name, CliCommandFlagDefault, row.callback, matter, kSubCommandStack);
    }
    return registry;
}

}  // namespace

void matter_cli(PipeSide* pipe, TekoString*, void*) {
    teko_check(pipe);
    // Declared first, so the record is released last, after everything below that uses the service
    // is gone.
    TekoRecordHolder<MatterSrv> matter(RECORD_MATTER);
    MatterCliSession session{};
    session.queue = teko_message_queue_alloc(kEventQueueLength, sizeof(MatterCliMessage));
    CliRegistry* registry = registry_alloc(matter.get());
    session.shell = cli_shell_alloc(motd, matter.get(), pipe, registry, nullptr);
    cli_shell_set_prompt(session.shell, kPrompt);

    // Started before subscribing, so a reader is already there for the first event, and after the
    // shell exists, since the thread prints through it.
    TekoThread* notifier = teko_thread_alloc_ex("MatterCliEvents", kForwarderStack, forwarder, &session);
    teko_thread_start(notifier);
    TekoPubSubSubscription* subscription = teko_pubsub_subscribe(matter_get_pubsub(matter.get()), on_event, &session);

    cli_shell_start(session.shell);
    // Blocks until the console ends, by the exit command or by the pipe hanging up.
    cli_shell_join(session.shell);

    // Unsubscribing first makes the stop message the last one put in the queue.
    teko_pubsub_unsubscribe(matter_get_pubsub(matter.get()), subscription);
    MatterCliMessage stop{};
    stop.stop = true;
    // Waits for room, unlike on_event: a dropped stop would leave the join below waiting forever.
    teko_check(teko_message_queue_put(session.queue, &stop, TekoWaitForever) == TekoStatusOk);
    // The forwarder uses the shell and the queue, so it has to be finished before either is freed.
    teko_thread_join(notifier);
    teko_thread_free(notifier);
    cli_shell_free(session.shell);
    cli_registry_free(registry);
    teko_message_queue_free(session.queue);
}
