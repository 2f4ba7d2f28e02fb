// The shell on the serial console (USART6): keys come from the console's receiver, the shell's
// output goes to the console beside the log. Leaving the shell starts a new session, as a
// terminal line does.

#include "cli_main/cli_main.h"

#include "cli/shell/cli_shell.h"
#include "teko/core/check.h"
#include "teko/core/event_loop.h"
#include "teko/core/log.h"
#include "teko/core/stream_buffer.h"
#include "teko/core/thread.h"
#include "teko_hal/console.h"
#include "teko_hal/serial.h"

#include <algorithm>

#define TAG "CliSerial"

namespace {

constexpr size_t kRxBufferSize = 1024;
constexpr size_t kPipeSize = 1024;
constexpr size_t kChunk = 128;
constexpr uint32_t kThreadStack = 2048;

struct CliSerial {
    CliRegistry* registry;
    TekoStreamBuffer* rx;
    TekoEventLoop* event_loop;
    PipeSide* own;
    CliShell* shell;
};

// Interrupt context: a full buffer drops the bytes, as a receiver overrun does.
void on_console_rx(const uint8_t* data, size_t size, void* context) {
    CliSerial* serial = static_cast<CliSerial*>(context);
    teko_stream_buffer_send(serial->rx, data, size, 0);
}

void on_rx(void*, void* context) {
    CliSerial* serial = static_cast<CliSerial*>(context);
    uint8_t chunk[kChunk];
    size_t n;
    while((n = teko_stream_buffer_receive(serial->rx, chunk, sizeof(chunk), 0)) > 0) {
        if(serial->own) pipe_send(serial->own, chunk, n);
    }
}

void on_shell_output(PipeSide* pipe, void*) {
    char chunk[kChunk];
    size_t available;
    while((available = pipe_bytes_available(pipe)) > 0) {
        const size_t n = pipe_receive(pipe, chunk, std::min(available, sizeof(chunk)));
        teko_hal_serial_console_raw_write(chunk, n);
    }
}

void start_session(CliSerial* serial);

void on_session_end(PipeSide* pipe, void* context) {
    CliSerial* serial = static_cast<CliSerial*>(context);
    if(pipe_bytes_available(pipe) > 0) return;  // the last output first
    pipe_detach_from_event_loop(serial->own);
    cli_shell_join(serial->shell);
    cli_shell_free(serial->shell);
    pipe_free(serial->own);
    serial->own = nullptr;
    serial->shell = nullptr;
    start_session(serial);
}

void start_session(CliSerial* serial) {
    PipeSideBundle bundle = pipe_alloc(kPipeSize, 1);
    serial->own = bundle.alices_side;
    pipe_attach_to_event_loop(serial->own, serial->event_loop);
    pipe_set_callback_context(serial->own, serial);
    pipe_set_data_arrived_callback(serial->own, on_shell_output, static_cast<TekoEventLoopEvent>(0));
    pipe_set_broken_callback(serial->own, on_session_end, static_cast<TekoEventLoopEvent>(0));
    serial->shell = cli_shell_alloc(cli_main_motd, nullptr, bundle.bobs_side, serial->registry, nullptr);
    cli_shell_free_pipe_on_exit(serial->shell);
    cli_shell_start(serial->shell);
}

int32_t serial_thread(void* context) {
    CliSerial* serial = static_cast<CliSerial*>(context);
    serial->event_loop = teko_event_loop_alloc();
    teko_event_loop_subscribe_stream_buffer(serial->event_loop, serial->rx, TekoEventLoopEventIn, on_rx, serial);
    start_session(serial);
    teko_event_loop_run(serial->event_loop);
    teko_crash("CliSerial loop ended");
}

}  // namespace

void cli_serial_start(CliRegistry* registry) {
    teko_check(registry);
    CliSerial* serial = new CliSerial{};
    serial->registry = registry;
    serial->rx = teko_stream_buffer_alloc(kRxBufferSize, 1);
    if(!teko_hal_console_rx_start(on_console_rx, serial)) {
        // No one can type on this console: it carries only the log.
        teko_stream_buffer_free(serial->rx);
        delete serial;
        return;
    }
    TEKO_LOG_D(TAG, "Shell on the serial console");
    TekoThread* thread = teko_thread_alloc_ex("CliSerial", kThreadStack, serial_thread, serial);
    // Shells and commands started from here belong to the command line.
    teko_thread_set_appid(thread, "cli");
    teko_thread_start(thread);
}
