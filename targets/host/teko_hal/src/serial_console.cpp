// USART6, the console: the terminal (or a file descriptor the launcher chose) and an optional
// copy in a log file. Its input is the terminal the firmware was started from, or a UNIX socket
// when the board was asked for one; a reader thread stands in for the receiver and raises the
// port's interrupt, whose handler hands the bytes on.

#include "teko_hal/console.h"
#include "teko_hal/serial.h"

#include "teko/core/log.h"
#include "teko_hal/host_board.h"
#include "teko_hal/host_board_models.h"
#include "teko_hal/interrupt.h"

#include <host_kernel/kernel.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace {

constexpr uint32_t kConsoleIrqPriority = 5;
// Bytes handed on per interrupt; more wait for the next one (about 64 KB/s).
constexpr size_t kRxChunk = 64;
// The reader stops taking input while this much waits, so a paste is paced, not lost.
constexpr size_t kRxFifoLimit = 4096;
constexpr int kReaderPollMs = 200;
// Ctrl+\ on the terminal ends the run (Ctrl+C belongs to the shell).
constexpr char kEndRunKey = 0x1C;
// Set once a guardian restores the terminal; a reset re-executes the firmware with it.
constexpr const char kGuardianEnv[] = "DOVA_CONSOLE_GUARDIAN";

int g_log_file = -1;
std::atomic<int> g_socket_client{-1};

// A fixed ring: the interrupt handler must not touch the heap.
struct ConsoleFifo {
    std::array<uint8_t, kRxFifoLimit> bytes;
    size_t head = 0;  // next to take
    size_t size = 0;
};

struct ConsoleInput {
    std::mutex mutex;
    ConsoleFifo fifo;
    TekoHalConsoleRxCallback callback = nullptr;
    void* context = nullptr;
    bool started = false;
};

ConsoleInput& input() {
    static ConsoleInput* state = new ConsoleInput();
    return *state;
}

void write_all(int fd, const char* data, size_t size) {
    while(size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if(n <= 0) return;
        data += n;
        size -= static_cast<size_t>(n);
    }
}

void console_handler(const uint8_t* data, size_t size, void*) {
    teko_hal_serial_console_raw_write(reinterpret_cast<const char*>(data), size);
}

void console_isr(void*) {
    ConsoleInput& in = input();
    uint8_t chunk[kRxChunk];
    size_t size = 0;
    bool more = false;
    {
        std::lock_guard<std::mutex> lock(in.mutex);
        ConsoleFifo& fifo = in.fifo;
        size = std::min(fifo.size, sizeof(chunk));
        for(size_t i = 0; i < size; i++) chunk[i] = fifo.bytes[(fifo.head + i) % fifo.bytes.size()];
        fifo.head = (fifo.head + size) % fifo.bytes.size();
        fifo.size -= size;
        more = fifo.size > 0;
    }
    if(size > 0 && in.callback) in.callback(chunk, size, in.context);
    if(more) kernel_irq_raise(TekoHalInterruptIdUsart6);
}

// Waits while the firmware has not taken what came before.
void push_input(const char* data, size_t size) {
    ConsoleInput& in = input();
    while(size > 0) {
        size_t taken = 0;
        {
            std::lock_guard<std::mutex> lock(in.mutex);
            ConsoleFifo& fifo = in.fifo;
            taken = std::min(size, fifo.bytes.size() - fifo.size);
            for(size_t i = 0; i < taken; i++) fifo.bytes[(fifo.head + fifo.size + i) % fifo.bytes.size()] = static_cast<uint8_t>(data[i]);
            fifo.size += taken;
        }
        if(taken > 0) kernel_irq_raise(TekoHalInterruptIdUsart6);
        else std::this_thread::sleep_for(std::chrono::milliseconds(2));
        data += taken;
        size -= taken;
    }
}

// The terminal goes back to its settings however the process ends (power-off and crashes leave
// through _exit, a reset re-executes the binary): a small child process holds the settings and
// puts them back once no process holds the write end of its pipe any more.
void start_terminal_guardian(int fd, const termios& original) {
    // After a reset the guardian runs already; its pipe's write end is the variable's value.
    if(const char* kept = std::getenv(kGuardianEnv)) {
        host_board_keep_across_reset(std::atoi(kept));
        return;
    }
    int link[2];
    if(::pipe(link) != 0) return;
    const pid_t pid = ::fork();
    if(pid < 0) {
        ::close(link[0]);
        ::close(link[1]);
        return;
    }
    if(pid == 0) {
        // Only async-signal-safe calls from here on.
        struct sigaction ignore;
        std::memset(&ignore, 0, sizeof(ignore));
        ignore.sa_handler = SIG_IGN;
        for(int signal : {SIGINT, SIGQUIT, SIGTSTP, SIGHUP, SIGTERM, SIGPIPE}) sigaction(signal, &ignore, nullptr);
        const int tty = ::dup2(fd, 3) == 3 ? 3 : fd;
        const int reader = ::dup2(link[0], 4) == 4 ? 4 : link[0];
        ::close_range(5, ~0u, 0);
        char byte;
        while(::read(reader, &byte, 1) != 0) {
        }
        ::tcsetattr(tty, TCSANOW, &original);
        ::_exit(0);
    }
    ::close(link[0]);
    // The write end stays open, across a reset's re-execution too.
    host_board_keep_across_reset(link[1]);
    ::setenv(kGuardianEnv, std::to_string(link[1]).c_str(), 1);
}

bool make_terminal_raw(int fd) {
    termios original;
    if(!::isatty(fd) || ::tcgetattr(fd, &original) != 0) return false;
    start_terminal_guardian(fd, original);
    termios raw = original;
    raw.c_iflag &= static_cast<tcflag_t>(~(ICRNL | INLCR | IGNCR | IXON));
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ECHONL | IEXTEN | ISIG));
    // The firmware ends its lines with CR LF itself.
    raw.c_oflag &= static_cast<tcflag_t>(~ONLCR);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    return ::tcsetattr(fd, TCSANOW, &raw) == 0;
}

void terminal_reader(int fd) {
    char buffer[256];
    for(;;) {
        pollfd entry = {fd, POLLIN, 0};
        if(::poll(&entry, 1, kReaderPollMs) <= 0) continue;
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if(n <= 0) return;  // the terminal went away: no more input, nothing to spin on
        if(std::memchr(buffer, kEndRunKey, static_cast<size_t>(n))) ::_exit(kHostExitPoweredOff);
        push_input(buffer, static_cast<size_t>(n));
    }
}

int listen_console_socket(const std::string& path) {
    sockaddr_un address;
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    if(path.size() >= sizeof(address.sun_path)) return -1;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if(fd < 0) return -1;
    ::unlink(path.c_str());
    // Only the owner may reach the console.
    const mode_t old_mask = ::umask(0077);
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::umask(old_mask);
    if(!bound || ::listen(fd, 1) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One client at a time is the other end of the serial line; others are turned away.
void socket_reader(int listener) {
    char buffer[256];
    for(;;) {
        const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if(client < 0) continue;
        g_socket_client = client;
        ssize_t n;
        while((n = ::recv(client, buffer, sizeof(buffer), 0)) > 0) push_input(buffer, static_cast<size_t>(n));
        g_socket_client = -1;
        ::close(client);
    }
}

}  // namespace

void teko_hal_serial_control_init(void) {
    host_board_models_start();
    const HostBoardConfig& config = host_board_config();
    if(!config.console_log.empty() && g_log_file < 0) {
        g_log_file = ::open(config.console_log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    }
}

void teko_hal_serial_control_set_logging_config(TekoHalSerialId id, uint32_t) {
    if(id != TekoHalSerialIdUsart6) return;
    teko_log_add_handler(console_handler, nullptr);
}

void teko_hal_serial_console_raw_write(const char* data, size_t size) {
    write_all(host_board_config().console_fd, data, size);
    if(g_log_file >= 0) write_all(g_log_file, data, size);
    const int client = g_socket_client;
    if(client >= 0) {
        // A client that does not read loses bytes, as on a serial line without flow control.
        ::send(client, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
}

bool teko_hal_console_rx_start(TekoHalConsoleRxCallback callback, void* context) {
    ConsoleInput& in = input();
    if(!callback || in.started) return false;
    const HostBoardConfig& config = host_board_config();
    int socket_fd = -1;
    if(!config.console_socket.empty()) {
        socket_fd = listen_console_socket(config.console_socket);
        if(socket_fd < 0) return false;
    } else if(config.console_in_fd < 0 || !make_terminal_raw(config.console_in_fd)) {
        return false;
    }
    in.callback = callback;
    in.context = context;
    in.started = true;
    teko_hal_interrupt_set_isr_ex(TekoHalInterruptIdUsart6, kConsoleIrqPriority, console_isr, nullptr);
    if(socket_fd >= 0) {
        std::thread(socket_reader, socket_fd).detach();
    } else {
        std::thread(terminal_reader, config.console_in_fd).detach();
    }
    return true;
}

bool teko_hal_console_tcp_listen_address(char* host, size_t host_size, uint16_t* port) {
    return host_board_listen_address(host_board_config().tcp_console, host, host_size, port);
}
