#pragma once
// The serial audio interface: 44.1 kHz, 16-bit signed, mono, read by circular DMA from a buffer
// of two halves ("ping" and "pong"). The NS4168 amplifier behind it is powered on by start (its
// control-line sequence and settle time) and off by stop.

#include <cstddef>
#include <cstdint>

typedef enum {
    TekoHalSaiHalfPing = 1,
    TekoHalSaiHalfPong = 2,
} TekoHalSaiHalf;

// Interrupt context: `half` has just been played and may be refilled.
typedef void (*TekoHalSaiCallback)(TekoHalSaiHalf half, void* context);

// Bring-up: the amplifier's supply on, its control line low, the interrupt installed.
void teko_hal_sai_init(void);
// The circular buffer, `samples` long (even); it must stay valid while the interface runs.
void teko_hal_sai_set_buffer(int16_t* buffer, size_t samples);
void teko_hal_sai_set_callback(TekoHalSaiCallback callback, void* context);
// Amplifier on, then playing from the start of the buffer. Nothing happens while running.
void teko_hal_sai_start(void);
// Halts at once and switches the amplifier off; no callback comes after it returns.
void teko_hal_sai_stop(void);
bool teko_hal_sai_is_running(void);
