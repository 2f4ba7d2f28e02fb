#pragma once
// Serial ports. USART6 is the console; USART1 carries the intercom link (RTS/CTS, DMA both ways)
// and USART2 the co-processor's boot loader (async receive, baud rate changed on the fly).

#include <cstddef>
#include <cstdint>

typedef enum {
    TekoHalSerialIdUsart1 = 0,
    TekoHalSerialIdUsart2 = 1,
    TekoHalSerialIdUsart6 = 2,
    TekoHalSerialIdMax,
} TekoHalSerialId;

typedef struct TekoHalSerialHandle TekoHalSerialHandle;

// Receive events. Data: the DMA buffer is full (data = the buffer), or in async mode some bytes
// arrived (data = those bytes, valid during the call only).
typedef enum {
    TekoHalSerialRxEventData = (1u << 0),
    TekoHalSerialRxEventFrameError = (1u << 1),    // a byte arrived garbled (baud rate mismatch)
    TekoHalSerialRxEventOverrunError = (1u << 2),  // received bytes were lost
} TekoHalSerialRxEvent;

// Transmit events: a DMA transmission has left completely (no data).
typedef enum {
    TekoHalSerialTxEventComplete = (1u << 8),
} TekoHalSerialTxEvent;

// Runs in interrupt context: it may only hand the event on (flags, custom events, buffers).
typedef void (*TekoHalSerialCallback)(
    TekoHalSerialHandle* handle, uint32_t event, const uint8_t* data, size_t size, void* context);

typedef enum {
    TekoHalSerialDirectionTx = (1u << 0),
    TekoHalSerialDirectionRx = (1u << 1),
    TekoHalSerialDirectionBoth = TekoHalSerialDirectionTx | TekoHalSerialDirectionRx,
} TekoHalSerialDirection;

typedef enum {
    TekoHalSerialAutoBaudRateMode0x55Frame = 0,
} TekoHalSerialAutoBaudRateMode;

void teko_hal_serial_control_init(void);
// Makes the port the log sink.
void teko_hal_serial_control_set_logging_config(TekoHalSerialId id, uint32_t baud_rate);
// Crash-safe console output: no locks, usable with interrupts off.
void teko_hal_serial_console_raw_write(const char* data, size_t size);

// Exclusive ownership of USART1 or USART2; null while someone else owns the port (and for
// USART6, which belongs to the log).
TekoHalSerialHandle* teko_hal_serial_control_acquire(TekoHalSerialId id);
// Stops every transfer, removes the callbacks and gives the port up.
void teko_hal_serial_control_release(TekoHalSerialHandle* handle);

// 8N1 at `baud_rate`; pending data is dropped. Flow control starts off.
void teko_hal_serial_init(TekoHalSerialHandle* handle, uint32_t baud_rate);
void teko_hal_serial_deinit(TekoHalSerialHandle* handle);
void teko_hal_serial_set_hw_flow_control(TekoHalSerialHandle* handle, bool enable);
// Registers `callback` for every event in `events` (rx and tx event bits); null removes it.
void teko_hal_serial_set_callback(
    TekoHalSerialHandle* handle, uint32_t events, TekoHalSerialCallback callback, void* context);

// Starts a DMA transmission; `data` must stay valid until TekoHalSerialTxEventComplete. False
// while a transmission is under way.
bool teko_hal_serial_dma_tx(TekoHalSerialHandle* handle, const uint8_t* data, size_t size);
// Receives exactly `size` bytes into `buffer`, then TekoHalSerialRxEventData.
bool teko_hal_serial_dma_rx_start(TekoHalSerialHandle* handle, uint8_t* buffer, size_t size);
// Cancels the receive: no event for it is reported after this returns.
void teko_hal_serial_dma_rx_stop(TekoHalSerialHandle* handle);
// Discards pending receive data and a transmission that has not left yet.
void teko_hal_serial_clear(TekoHalSerialHandle* handle, TekoHalSerialDirection direction);

// Polled and blocking: true once every byte has left, false after `timeout_ms` (a short send).
bool teko_hal_serial_tx(TekoHalSerialHandle* handle, const uint8_t* data, size_t size, uint32_t timeout_ms);
// True once the last stop bit has left.
bool teko_hal_serial_tx_wait_complete(TekoHalSerialHandle* handle, uint32_t timeout_ms);
size_t teko_hal_serial_rx_available(TekoHalSerialHandle* handle);
// Takes up to `size` received bytes without waiting; returns how many.
size_t teko_hal_serial_rx(TekoHalSerialHandle* handle, uint8_t* buffer, size_t size);

// Byte-wise receive interrupts: TekoHalSerialRxEventData with the bytes.
void teko_hal_serial_async_rx_start(TekoHalSerialHandle* handle);
void teko_hal_serial_async_rx_stop(TekoHalSerialHandle* handle);

void teko_hal_serial_set_baud_rate(TekoHalSerialHandle* handle, uint32_t baud_rate);
uint32_t teko_hal_serial_get_baud_rate(TekoHalSerialHandle* handle);
// Takes the peer's rate from the next received 0x55; false after `timeout_ms`.
bool teko_hal_serial_set_auto_baud_rate(
    TekoHalSerialHandle* handle, TekoHalSerialAutoBaudRateMode mode, uint32_t timeout_ms);
