// SPI buses on the bus model. A recursive mutex per bus; chip select follows the outermost
// acquire and release. The data/command line is read from the GPIO model for every transfer.

#include "teko_hal/spi.h"

#include "teko/core/check.h"
#include "teko/core/kernel.h"
#include "teko/core/memmgr.h"
#include "teko/core/mutex.h"
#include "teko/core/thread.h"
#include "teko_hal/gpio.h"
#include "teko_hal/host_display_models.h"

#include <mutex>
#include <span>

struct TekoHalSpiBusHandle {
    std::once_flag once;
    TekoMutex* mutex;
    uint32_t depth;  // nesting of acquire on the owning thread
};

TekoHalSpiBusHandle teko_hal_spi_bus_handle_display;

namespace {

TekoMutex* mutex_of(TekoHalSpiBusHandle* handle) {
    teko_check(handle == &teko_hal_spi_bus_handle_display);
    std::call_once(handle->once, [handle] { handle->mutex = teko_mutex_alloc(TekoMutexTypeRecursive); });
    return handle->mutex;
}

}  // namespace

void teko_hal_spi_init(void) {
    mutex_of(&teko_hal_spi_bus_handle_display);
}

void teko_hal_spi_acquire(TekoHalSpiBusHandle* handle) {
    teko_check(!teko_kernel_is_irq_or_masked());
    teko_check(teko_mutex_acquire(mutex_of(handle), TekoWaitForever) == TekoStatusOk);
    if(handle->depth++ == 0) {
        MemmgrHostAllocScope host;  // the model's memory is the host's
        host_display_models().spi1.select(true);
    }
}

bool teko_hal_spi_bus_tx(TekoHalSpiBusHandle* handle, const uint8_t* data, size_t size, uint32_t) {
    teko_check(data && size > 0);
    teko_check(teko_mutex_get_owner(mutex_of(handle)) == teko_thread_get_current_id() && handle->depth > 0);
    const bool data_line = teko_hal_gpio_read(&gpio_back_disp_dc);
    MemmgrHostAllocScope host;
    return host_display_models().spi1.transmit(std::span<const uint8_t>(data, size), data_line);
}

void teko_hal_spi_release(TekoHalSpiBusHandle* handle) {
    TekoMutex* mutex = mutex_of(handle);
    teko_check(teko_mutex_get_owner(mutex) == teko_thread_get_current_id() && handle->depth > 0);
    if(--handle->depth == 0) {
        MemmgrHostAllocScope host;
        host_display_models().spi1.select(false);
    }
    teko_check(teko_mutex_release(mutex) == TekoStatusOk);
}
