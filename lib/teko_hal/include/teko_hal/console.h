#pragma once
// The device's consoles as this board carries them: the input side of the serial console
// (USART6; its output is teko_hal_serial_console_raw_write) and where the TCP console listens.

#include <cstddef>
#include <cstdint>

// Runs in interrupt context with bytes typed on the serial console.
typedef void (*TekoHalConsoleRxCallback)(const uint8_t* data, size_t size, void* context);

// Starts delivering what is typed on the serial console. False when the console has no input:
// on the host, when standard input is not a terminal and no console socket was asked for; the
// console then carries only the log.
bool teko_hal_console_rx_start(TekoHalConsoleRxCallback callback, void* context);

// Where the TCP console listens. The device takes port 23 of every interface; the host board
// takes its setting (the run command's default is 127.0.0.1:2323). False when the board has no
// TCP console. `host` is a numeric address.
bool teko_hal_console_tcp_listen_address(char* host, size_t host_size, uint16_t* port);
