// General commands: echo, uptime, free, free_blocks, log, top.

#include "cli_commands_i.h"

#include "teko/core/kernel.h"
#include "teko/core/log.h"
#include "teko/core/memmgr.h"
#include "teko/core/thread.h"
#include "teko_hal/memory.h"

#include <cstdio>

namespace {

// Callbacks behind the general shell commands, plus two pipe-reading helpers that other commands
// can call. Their text goes through stdio, while the log handler writes straight to the command's
// pipe. The commands that keep running, log and top, poll the pipe and end on Ctrl+C or when it
// breaks. The log command changes the system log level and registers a handler holding its pipe,
// so it must undo both before it returns.
constexpr uint32_t kLogPollMs = 100;
constexpr int32_t kTopDefaultIntervalMs = 1000;
constexpr uint32_t kTopPollMs = 50;

// Whole seconds since the tick count began; the integer division drops the rest, so 1999 ticks at
// 1000 ticks per second give 1.
uint32_t uptime_seconds() {
    return teko_get_tick() / teko_kernel_get_tick_frequency();
}

// Log lines into the command's pipe. It runs under the log's lock on whichever thread logs, so
// it never waits: a line the pipe cannot take whole is dropped.
void log_to_pipe(const uint8_t* data, size_t size, void* context) {
    PipeSide* pipe = static_cast<PipeSide*>(context);
    if(pipe_state(pipe) == PipeStateOpen && pipe_spaces_available(pipe) >= size) pipe_send(pipe, data, size);
}

// puts adds the line feed itself, so each text ends in a bare carriage return to make a full
// terminal line end.
void print_log_levels() {
    puts("<log> \u2014 start logging using the current level from the system settings\r");
    puts("<log error> \u2014 only critical errors and other important messages\r");
    puts("<log warn> \u2014 non-critical errors and warnings including <log error>\r");
    puts("<log info> \u2014 non-critical information including <log warn>\r");
    puts("<log default> \u2014 the default system log level (equivalent to <log info>)\r");
    puts("<log debug> \u2014 debug information including <log info> (may impact system performance)\r");
    puts("<log trace> \u2014 system traces including <log debug> (may impact system performance)\r");
}

// Redraws in place instead of clearing first: with `home` the cursor goes to the top left, each
// line erases its own tail, and the last sequence erases whatever is below. A shorter line or a
// shorter thread list therefore leaves nothing of the previous screen behind.
void print_top_screen(TekoThreadList* list, bool home) {
    teko_thread_enumerate(list);
    if(home) printf("\033[1;1H");
    const uint32_t uptime = uptime_seconds();
    // The hours are not split into days here: 90061 seconds print as 25h1m1s.
    printf("Threads: %zu, ISR Time: %0.2f%%, Uptime: %luh%lum%lus\33[0K\r\n", teko_thread_list_size(list),
        static_cast<double>(teko_thread_list_get_isr_time(list)), static_cast<unsigned long>(uptime / 3600),
        static_cast<unsigned long>(uptime / 60 % 60), static_cast<unsigned long>(uptime % 60));
    printf("Heap: total %zu, free %zu, minimum %zu, max block %zu\033[0K\r\n\033[0K\r\n", memmgr_get_total_heap(),
        memmgr_get_free_heap(), memmgr_get_minimum_free_heap(), memmgr_heap_get_max_free_block());
    printf("%-17s %-20s %-10s %5s %12s %6s %10s %7s %5s\033[0K\r\n", "AppID", "Name", "State", "Prio", "Stack start",
        "Stack", "Stack Min", "Heap", "%CPU");
    for(size_t i = 0; i < teko_thread_list_size(list); i++) {
        const TekoThreadListItem* item = teko_thread_list_get_at(list, i);
        printf("%-17s %-20s %-10s %5d   0x%08lx %6lu %10lu %7zu %5.1f\033[0K\r\n", item->app_id, item->name,
            item->state ? item->state : "", static_cast<int>(item->priority),
            static_cast<unsigned long>(item->stack_address), static_cast<unsigned long>(item->stack_size),
            static_cast<unsigned long>(item->stack_min_free), item->heap, static_cast<double>(item->cpu));
    }
    printf("\033[0J");
    fflush(stdout);
}

// Waits `ms`, looking for Ctrl+C or a broken pipe; true when one came.
bool wait_or_stop(PipeSide* pipe, uint32_t ms, uint32_t step) {
    const uint32_t start = teko_get_tick();
    // Unsigned subtraction keeps the elapsed time right when the tick counter wraps. The sleep is
    // not shortened to fit, so a wait can overrun by up to one step, and a 10 ms wait with a 50 ms
    // step takes the whole 50.
    while(teko_get_tick() - start < ms) {
        if(cli_is_pipe_broken_or_is_etx_next_char(pipe)) return true;
        teko_delay_ms(step);
    }
    // Catches a Ctrl+C that came during the last sleep, after the loop's own check.
    return cli_is_pipe_broken_or_is_etx_next_char(pipe);
}

}  // namespace

void cli_command_echo(PipeSide*, TekoString* args, void*) {
    // The text goes in as an argument and not as the format, so a typed percent sign prints as it
    // stands.
    printf("%s\r\n", teko_string_get_cstr(args));
}

void cli_command_uptime(PipeSide*, TekoString*, void*) {
    const uint32_t uptime = uptime_seconds();
    // For example, 93784 seconds print as 01d 02h 03m 04s.
    printf("Uptime: %02lud %02luh %02lum %02lus", static_cast<unsigned long>(uptime / 86400),
        static_cast<unsigned long>(uptime / 3600 % 24), static_cast<unsigned long>(uptime / 60 % 60),
        static_cast<unsigned long>(uptime % 60));
}

void cli_command_free(PipeSide*, TekoString*, void*) {
    printf("Free heap size: %zu\r\n", memmgr_get_free_heap());
    printf("Total heap size: %zu\r\n", memmgr_get_total_heap());
    printf("Minimum heap size: %zu\r\n", memmgr_get_minimum_free_heap());
    printf("Maximum heap block: %zu\r\n", memmgr_heap_get_max_free_block());
    printf("Pool free: %zu\r\n", memmgr_pool_get_free());
    printf("Maximum pool block: %zu\r\n", memmgr_pool_get_max_block());
}

void cli_command_free_blocks(PipeSide*, TekoString*, void*) {
    memmgr_heap_printf_free_blocks();
}

// The previous level is read before the argument can change it, and is restored at the end. A word
// that is no level name, such as `?`, prints the list and returns before anything has been
// changed.
void cli_command_log(PipeSide* pipe, TekoString* args, void*) {
    const TekoLogLevel previous = teko_log_get_level();
    TekoString* name = teko_string_alloc();
    if(args_read_string_and_trim(args, name)) {
        TekoLogLevel level;
        if(!teko_log_level_from_string(teko_string_get_cstr(name), &level)) {
            print_log_levels();
            teko_string_free(name);
            return;
        }
        teko_log_set_level(level);
    }
    teko_string_free(name);

    const char* current = "";
    teko_log_level_to_string(teko_log_get_level(), &current);
    printf("Current log level: %s\r\n", current);
    puts("Use <log ?> to list available log levels\r");
    puts("Press CTRL+C to stop...\r");
    // The handler writes past stdout's buffer, so the heading must be flushed before log lines can
    // reach the pipe.
    fflush(stdout);
    teko_log_add_handler(log_to_pipe, pipe);
    while(!cli_is_pipe_broken_or_is_etx_next_char(pipe)) teko_delay_ms(kLogPollMs);
    // The handler is registered with this pipe as its context and must be gone before the command
    // returns and gives up the pipe.
    teko_log_remove_handler(log_to_pipe, pipe);
    teko_log_set_level(previous);
}

void cli_command_top(PipeSide* pipe, TekoString* args, void*) {
    int32_t interval = kTopDefaultIntervalMs;
    // An argument that does not parse counts as no argument: the interval is set back to one
    // second.
    if(!teko_string_empty(args) && !args_read_int_and_trim(args, &interval)) interval = kTopDefaultIntervalMs;
    TekoThreadList* list = teko_thread_list_alloc();
    do {
        // An interval of zero or less prints one screen without moving the cursor, then leaves the
        // loop.
        print_top_screen(list, interval > 0);
        if(interval <= 0) break;
    } while(!wait_or_stop(pipe, static_cast<uint32_t>(interval), kTopPollMs));
    teko_thread_list_free(list);
}

bool cli_command_receive_byte(PipeSide* pipe, char* byte, uint32_t timeout_ms) {
    const uint32_t start = teko_get_tick();
    constexpr uint32_t kPollMs = 10;
    for(;;) {
        // Waiting bytes are taken before the state is looked at, so input that arrived ahead of a
        // hang-up is still delivered.
        if(pipe_bytes_available(pipe) > 0) return pipe_receive(pipe, byte, 1) == 1;
        if(pipe_state(pipe) == PipeStateBroken) return false;
        // A timeout of 0 makes this a single look at the pipe, without a sleep.
        if(timeout_ms != TekoWaitForever && teko_get_tick() - start >= timeout_ms) return false;
        teko_delay_ms(kPollMs);
    }
}

CliAnswer cli_command_ask_yes_no(PipeSide* pipe) {
    // The caller's question may still sit in stdout's buffer, and the user must see it before the
    // wait begins.
    fflush(stdout);
    char key;
    while(cli_command_receive_byte(pipe, &key, TekoWaitForever)) {
        if(key == 'y' || key == 'Y') return CliAnswerYes;
        if(key == 'n' || key == 'N') return CliAnswerNo;
    }
    return CliAnswerGone;
}
