// USART1 and USART2 on the serial-link model. The port's interrupt handler collects what the
// model reports and calls the registered callbacks in interrupt context.

#include "teko_hal/serial.h"

#include "teko/core/check.h"
#include "teko/core/kernel.h"
#include "teko_hal/host_board_models.h"
#include "teko_hal/interrupt.h"

#include <array>
#include <iterator>

namespace {

constexpr uint32_t kSerialIrqPriority = 5;
constexpr size_t kAsyncChunk = 64;

// Indexes both kSlotEvents and a handle's slots, so the order here and in that table must agree.
enum Slot : size_t {
    SlotRxData = 0,
    SlotRxFrameError,
    SlotRxOverrun,
    SlotTxComplete,
    SlotCount,
};

constexpr uint32_t kSlotEvents[SlotCount] = {
    TekoHalSerialRxEventData,
    TekoHalSerialRxEventFrameError,
    TekoHalSerialRxEventOverrunError,
    TekoHalSerialTxEventComplete,
};

struct CallbackSlot {
    TekoHalSerialCallback callback;
    void* context;
};

}  // namespace

struct TekoHalSerialHandle {
    // The handle's address doubles as the interrupt context, which is how serial_isr knows its
    // port.
    TekoHalSerialId id;
    uint32_t irq;
    // Set between acquire and release; port_of rejects a handle without it.
    bool acquired;
    // Guarded by critical sections: the handler runs with interrupts masked for everybody else.
    std::array<CallbackSlot, SlotCount> slots;
};

namespace {

// One fixed entry per port. Callers get pointers into this array, so a handle's memory outlives
// its release.
TekoHalSerialHandle g_handles[] = {
    {TekoHalSerialIdUsart1, TekoHalInterruptIdUsart1, false, {}},
    {TekoHalSerialIdUsart2, TekoHalInterruptIdUsart2, false, {}},
};

// Makes no check of acquired, which lets serial_isr use it during a release; the public functions
// go through port_of.
host_models::SerialPort& model_of(const TekoHalSerialHandle* handle) {
    HostBoardModels& models = host_board_models();
    return handle->id == TekoHalSerialIdUsart1 ? models.usart1 : models.usart2;
}

// Stops on a null or released handle before the model is touched.
host_models::SerialPort& port_of(const TekoHalSerialHandle* handle) {
    teko_check(handle && handle->acquired);
    return model_of(handle);
}

// Copies the slot inside the critical section and calls outside it, so callback and context always
// belong together and the callback may itself change the registration.
void call(TekoHalSerialHandle* handle, Slot slot, const uint8_t* data, size_t size) {
    CallbackSlot copy;
    {
        TekoCriticalSection section;
        copy = handle->slots[slot];
    }
    if(copy.callback) copy.callback(handle, kSlotEvents[slot], data, size, copy.context);
}

void serial_isr(void* context) {
    TekoHalSerialHandle* handle = static_cast<TekoHalSerialHandle*>(context);
    // A handler already on its way when the port was released finds nothing to do.
    host_models::SerialPort& port = model_of(handle);
    // Fetches the reported events together; the branches below then work on this one snapshot.
    const host_models::SerialPortEvents events = port.take_events();
    if(events.tx_complete) call(handle, SlotTxComplete, nullptr, 0);
    // Passes on the buffer and size the model reports, without a copy.
    if(events.rx_complete) call(handle, SlotRxData, events.rx_buffer, events.rx_size);
    if(events.rx_data) {
        // Async data goes out in pieces of at most 64 bytes: with full chunks, 150 waiting bytes
        // make three calls of 64, 64 and 22. The chunk is reused, so a callback must copy what it
        // wants to keep.
        uint8_t chunk[kAsyncChunk];
        size_t n;
        while((n = port.async_take(chunk, sizeof(chunk))) > 0) call(handle, SlotRxData, chunk, n);
    }
    if(events.frame_error) call(handle, SlotRxFrameError, nullptr, 0);
    if(events.overrun) call(handle, SlotRxOverrun, nullptr, 0);
}

}  // namespace

TekoHalSerialHandle* teko_hal_serial_control_acquire(TekoHalSerialId id) {
    for(TekoHalSerialHandle& handle : g_handles) {
        if(handle.id != id) continue;
        {
            TekoCriticalSection section;
            // A port has one owner at a time; a second acquire gets nullptr until the release.
            if(handle.acquired) return nullptr;
            handle.acquired = true;
            handle.slots = {};
        }
        // Installed only after the slots are cleared, so the handler cannot call a former owner's
        // callback.
        teko_hal_interrupt_set_isr_ex(handle.irq, kSerialIrqPriority, serial_isr, &handle);
        return &handle;
    }
    return nullptr;
}

void teko_hal_serial_control_release(TekoHalSerialHandle* handle) {
    host_models::SerialPort& port = port_of(handle);
    // The port is shut down and its handler removed before the handle becomes free; otherwise a
    // new owner could acquire it and then lose the handler it had just installed.
    port.deinit();
    teko_hal_interrupt_remove_isr(handle->irq);
    TekoCriticalSection section;
    handle->slots = {};
    handle->acquired = false;
}

void teko_hal_serial_init(TekoHalSerialHandle* handle, uint32_t baud_rate) {
    teko_check(baud_rate > 0);
    host_models::SerialPort& port = port_of(handle);
    port.init(baud_rate);
    // Each init turns flow control off, so a caller that needs it must enable it afterwards.
    port.set_flow_control(false);
}

void teko_hal_serial_deinit(TekoHalSerialHandle* handle) {
    port_of(handle).deinit();
}

void teko_hal_serial_set_hw_flow_control(TekoHalSerialHandle* handle, bool enable) {
    port_of(handle).set_flow_control(enable);
}

void teko_hal_serial_set_callback(
    TekoHalSerialHandle* handle, uint32_t events, TekoHalSerialCallback callback, void* context) {
    // Called only for its check that the handle is acquired.
    port_of(handle);
    TekoCriticalSection section;
    for(size_t slot = 0; slot < SlotCount; slot++) {
        // events is a mask, and slots outside it keep their callback: data plus overrun changes
        // slots 0 and 2 only. A null callback unregisters, and its context is dropped too.
        if(events & kSlotEvents[slot]) handle->slots[slot] = {callback, callback ? context : nullptr};
    }
}

bool teko_hal_serial_dma_tx(TekoHalSerialHandle* handle, const uint8_t* data, size_t size) {
    teko_check(data && size > 0);
    return port_of(handle).dma_tx(data, size);
}

bool teko_hal_serial_dma_rx_start(TekoHalSerialHandle* handle, uint8_t* buffer, size_t size) {
    teko_check(buffer && size > 0);
    return port_of(handle).dma_rx_start(buffer, size);
}

void teko_hal_serial_dma_rx_stop(TekoHalSerialHandle* handle) {
    port_of(handle).dma_rx_stop();
}

void teko_hal_serial_clear(TekoHalSerialHandle* handle, TekoHalSerialDirection direction) {
    // direction is tested bit by bit, so one call can clear both directions.
    port_of(handle).clear(direction & TekoHalSerialDirectionRx, direction & TekoHalSerialDirectionTx);
}

bool teko_hal_serial_tx(TekoHalSerialHandle* handle, const uint8_t* data, size_t size, uint32_t timeout_ms) {
    teko_check(data || size == 0);
    // This call can wait up to its timeout, so it is barred from interrupt context.
    teko_check(!teko_kernel_is_isr());
    return port_of(handle).tx(data, size, timeout_ms);
}

bool teko_hal_serial_tx_wait_complete(TekoHalSerialHandle* handle, uint32_t timeout_ms) {
    teko_check(!teko_kernel_is_isr());
    return port_of(handle).tx_wait_complete(timeout_ms);
}

size_t teko_hal_serial_rx_available(TekoHalSerialHandle* handle) {
    return port_of(handle).rx_available();
}

size_t teko_hal_serial_rx(TekoHalSerialHandle* handle, uint8_t* buffer, size_t size) {
    // A null buffer is accepted only together with size 0.
    teko_check(buffer || size == 0);
    return port_of(handle).rx(buffer, size);
}

void teko_hal_serial_async_rx_start(TekoHalSerialHandle* handle) {
    port_of(handle).async_rx_start();
}

void teko_hal_serial_async_rx_stop(TekoHalSerialHandle* handle) {
    port_of(handle).async_rx_stop();
}

void teko_hal_serial_set_baud_rate(TekoHalSerialHandle* handle, uint32_t baud_rate) {
    teko_check(baud_rate > 0);
    port_of(handle).set_baud_rate(baud_rate);
}

uint32_t teko_hal_serial_get_baud_rate(TekoHalSerialHandle* handle) {
    return port_of(handle).baud_rate();
}

bool teko_hal_serial_set_auto_baud_rate(
    TekoHalSerialHandle* handle, TekoHalSerialAutoBaudRateMode mode, uint32_t timeout_ms) {
    // The 0x55 frame is the one mode accepted; any other fails the check.
    teko_check(mode == TekoHalSerialAutoBaudRateMode0x55Frame);
    teko_check(!teko_kernel_is_isr());
    return port_of(handle).auto_baud(timeout_ms);
}
