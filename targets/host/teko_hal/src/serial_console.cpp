// USART6, the console: the terminal (or a file descriptor the launcher chose) and an optional
// copy in a log file.

#include "teko_hal/serial.h"

#include "teko/core/log.h"
#include "teko_hal/host_board.h"
#include "teko_hal/host_board_models.h"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>

namespace {

int g_log_file = -1;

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
}
