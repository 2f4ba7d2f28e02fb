#pragma once
// The simulated board's settings and its few controls outside the HAL proper.

#include "teko_hal/memory.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// How the firmware process ends, for the launcher and for tests.
inline constexpr int kHostExitPoweredOff = 10;
inline constexpr int kHostExitHalted = 11;
inline constexpr int kHostExitDfu = 12;

struct HostBoardConfig {
    // Folder of the persistent board state (NVM, RTC offset, card, world). Empty: nothing is
    // kept, as for a board that loses everything at power-off.
    std::string state_dir;
    size_t heap_size = 1024 * 1024;
    size_t pool_size = 512 * 1024;
    TekoHalMemoryHeapTrackMode heap_track_mode = TekoHalMemoryHeapTrackModeAll;
    int console_fd = 1;          // where USART6 writes
    // Where USART6 reads: a terminal (put into raw mode while the firmware runs); -1, or a file
    // that is not a terminal, for a console without input.
    int console_in_fd = -1;
    // A UNIX socket that carries the console (input and a copy of the output) instead of the
    // terminal; one client at a time.
    std::string console_socket;
    // "address:port" of the TCP console (the device's port 23); "" for none.
    std::string tcp_console;
    // "address:port" of the HTTP API (the device's port 80 on every interface); "" for none.
    std::string http_api = "127.0.0.1:8080";
    std::string console_log;     // optional copy of the console in a file
    bool deterministic_random = false;
    bool halt_sleeps = false;    // after a crash: sleep for a debugger instead of exiting
    std::vector<std::string> argv;  // to re-execute on a microcontroller reset
    // The co-processor simulator's board wire socket. Empty: <state folder>/coproc.sock, or no
    // co-processor at all when the board keeps no state.
    std::string coproc_socket;
    // Serial bytes take 10/baud s of simulation time; off, they leave as fast as the host allows.
    bool serial_throttle = true;
    std::string unique_id = "0042003A3133510C38393733";
    uint8_t hardware_target = 7;
    // Replaces the re-execution of a reset (tests run the firmware inside their own process).
    void (*reset_handler)() = nullptr;
    // The speaker: one WAV file per sound into this folder ("" for none), and playback on the
    // host's sound device (through aplay).
    std::string audio_wav_dir;
    bool audio_host_play = false;
    // Runs an update stage image handed over by the boot path's jump into SRAM.
    void (*update_stage)(const void* image, size_t size) = nullptr;
};

void host_board_configure(const HostBoardConfig& config);
const HostBoardConfig& host_board_config(void);
// A path inside the state folder ("" when the board keeps no state).
std::string host_board_state_path(const char* name);
// Splits an "address:port" setting ("[v6]:port" too) into `host` and `port`; false when it is
// empty or malformed, or the address does not fit.
bool host_board_listen_address(const std::string& setting, char* host, size_t host_size, uint16_t* port);
// A microcontroller reset: re-executes the firmware with the same board state. No descriptor of
// the old image lives on in the new one but the console's and those kept below.
[[noreturn]] void host_board_reset(void);
// Keeps `fd` open across the re-execution of a reset (the terminal guardian's pipe).
void host_board_keep_across_reset(int fd);
// Maps processor faults (bad memory access, abort) onto crash reports.
void host_board_install_fault_handlers(void);
