// Commands of the services built so far: input and loader.

#include "cli_commands_i.h"

#include "input/input.h"
#include "desktop/desktop.h"
#include "loader/loader.h"
#include "teko/core/message_queue.h"
#include "teko/core/pubsub.h"
#include "teko/core/record.h"

#include <cstdio>

namespace {

// Lets the command line watch and inject input events, and start or stop applications. Watching
// subscribes to the same event record that injection publishes to, and a small queue carries the
// events from the publisher to the command's own loop, where they are printed. Opening an
// application goes through the desktop, while killing one asks the loader directly.
constexpr uint32_t kInputDumpQueueSize = 8;
// Also bounds how long Ctrl+C can go unnoticed while no events arrive, since the loop checks the
// pipe between waits.
constexpr uint32_t kInputDumpPollMs = 100;

void print_input_usage() {
    printf("Usage: input <command>\r\n");
    printf("Commands:\r\n");
    printf("\tdump - Dumps incoming input events\r\n");
    printf("\tsend <key> <type> - Inject input\r\n");
}

// Subscriber callback on the publisher's thread: only hands the event on; a full queue drops it.
void queue_input_event(const void* message, void* context) {
    teko_message_queue_put(static_cast<TekoMessageQueue*>(context), message, 0);
}

void input_dump(PipeSide* pipe) {
    TekoRecordHolder<TekoPubSub> events(RECORD_INPUT_EVENTS);
    // Items are sized for InputEvent, so what is published on this record must be of that type.
    TekoMessageQueue* queue = teko_message_queue_alloc(kInputDumpQueueSize, sizeof(InputEvent));
    TekoPubSubSubscription* subscription = teko_pubsub_subscribe(events.get(), queue_input_event, queue);
    printf("Press CTRL+C to stop\r\n");
    fflush(stdout);
    while(!cli_is_pipe_broken_or_is_etx_next_char(pipe)) {
        InputEvent event;
        if(teko_message_queue_get(queue, &event, kInputDumpPollMs) == TekoStatusOk) {
            printf("key: %s type: %s\r\n", input_get_key_name(event.key), input_get_type_name(event.type));
            fflush(stdout);
        }
    }
    // Unsubscribing comes first, because the callback still uses the queue until then.
    teko_pubsub_unsubscribe(events.get(), subscription);
    teko_message_queue_free(queue);
}

// Compares with the names that the dump prints, so a key shown there can be typed back into send.
// The output is written only on a match.
bool find_key(const TekoString* name, InputKey* key) {
    for(uint8_t k = 0; k < InputKeyMAX; k++) {
        if(teko_string_equal_str(name, input_get_key_name(static_cast<InputKey>(k)))) {
            *key = static_cast<InputKey>(k);
            return true;
        }
    }
    return false;
}

bool find_type(const TekoString* name, InputType* type) {
    for(uint8_t t = 0; t < InputTypeMAX; t++) {
        if(teko_string_equal_str(name, input_get_type_name(static_cast<InputType>(t)))) {
            *type = static_cast<InputType>(t);
            return true;
        }
    }
    return false;
}

// Publishes one event, and only once both words have been recognised; false makes the caller print
// the usage.
bool input_send(TekoString* args) {
    TekoString* key_name = teko_string_alloc();
    TekoString* type_name = teko_string_alloc();
    // Zeroed so that fields other than key and type carry no leftover stack contents.
    InputEvent event = {};
    const bool ok = args_read_string_and_trim(args, key_name) && args_read_string_and_trim(args, type_name) &&
                    find_key(key_name, &event.key) && find_type(type_name, &event.type);
    teko_string_free(type_name);
    teko_string_free(key_name);
    if(!ok) return false;
    TekoRecordHolder<TekoPubSub> events(RECORD_INPUT_EVENTS);
    teko_pubsub_publish(events.get(), &event);
    return true;
}

void print_loader_usage() {
    puts("Usage:\r");
    puts("loader <cmd> <args>\r");
    puts("Cmd list:\r");
    puts("\topen <Application Name:string>\t - Open application by name\r");
    puts("\tkill\t - Kill the current application\r");
}

// The first word, or quoted text for a name with spaces, is the application; whatever follows is
// handed over as its argument.
void loader_open(TekoString* args) {
    TekoString* name = teko_string_alloc();
    if(!args_read_probably_quoted_string_and_trim(args, name)) {
        puts("No application provided\r");
        teko_string_free(name);
        return;
    }
    teko_string_trim(args, " \n\r\t");
    // The desktop replaces the running application; it refuses only when its queue is full.
    TekoRecordHolder<Desktop> desktop(RECORD_DESKTOP);
    // An empty rest of the line becomes a null argument, not an empty string.
    if(!desktop_replace_current_app(
           desktop.get(), teko_string_get_cstr(name), teko_string_empty(args) ? nullptr : teko_string_get_cstr(args))) {
        printf("Failed to launch %s", teko_string_get_cstr(name));
    }
    teko_string_free(name);
}

// Translates the loader's status into text; a status without a case of its own gets the general
// message.
void loader_kill() {
    TekoRecordHolder<Loader> loader(RECORD_LOADER);
    switch(loader_stop(loader.get())) {
    case LoaderStatusOk:
        puts("App stopped successfully\r");
        break;
    case LoaderStatusErrorAppNotRunning:
        puts("No app running\r");
        break;
    case LoaderStatusErrorNoSignalHandler:
        puts("Failed to stop: update app to support signals\r");
        break;
    default:
        printf("Failed to stop: unexpected loader status");
        break;
    }
}

}  // namespace

void cli_command_input(PipeSide* pipe, TekoString* args, void*) {
    TekoString* command = teko_string_alloc();
    const bool has_command = args_read_string_and_trim(args, command);
    if(has_command && teko_string_equal_str(command, "dump")) {
        // Only a send that succeeds escapes the usage text: a missing word, an unknown subcommand
        // and a bad key or type all end there.
        input_dump(pipe);
    } else if(!(has_command && teko_string_equal_str(command, "send") && input_send(args))) {
        print_input_usage();
    }
    teko_string_free(command);
}

void cli_command_loader(PipeSide*, TekoString* args, void*) {
    TekoString* command = teko_string_alloc();
    const bool has_command = args_read_string_and_trim(args, command);
    if(has_command && teko_string_equal_str(command, "open")) loader_open(args);
    else if(has_command && teko_string_equal_str(command, "kill")) loader_kill();
    else print_loader_usage();
    teko_string_free(command);
}
