// I2C buses on the bus model. A recursive mutex per bus serialises transfers; the model's
// discipline checker learns who holds the bus.

#include "teko_hal/i2c.h"

#include "teko/core/check.h"
#include "teko/core/kernel.h"
#include "teko/core/mutex.h"
#include "teko_hal/host_board_models.h"

#include <array>
#include <mutex>
#include <span>
#include <thread>

// State of one bus. The mutex is created through once, and depth is touched only by the thread
// that holds the mutex.
struct TekoHalI2cBusHandle {
    std::once_flag once;
    TekoMutex* mutex;
    uint32_t depth;  // nesting of acquire on the owning thread
};

TekoHalI2cBusHandle teko_hal_i2c_handle_bus1;

namespace {

// Counts the register byte, so a register write carries at most 63 data bytes.
constexpr size_t kMaxTransfer = 64;

TekoMutex* mutex_of(TekoHalI2cBusHandle* handle) {
    teko_check(handle == &teko_hal_i2c_handle_bus1);
    // Created on first use, so a bus works even if it is used before teko_hal_i2c_init.
    std::call_once(handle->once, [handle] { handle->mutex = teko_mutex_alloc(TekoMutexTypeRecursive); });
    return handle->mutex;
}

host_models::I2cBusModel& model_of(TekoHalI2cBusHandle*) {
    return host_board_models().i2c1;
}

uint8_t address7(uint8_t address8) {
    // Callers pass the address in its 8-bit form, shifted left by one, while the model expects 7
    // bits: 0x52 becomes 0x29.
    return static_cast<uint8_t>(address8 >> 1);
}

// One transfer with the bus held for its duration.
bool transfer(TekoHalI2cBusHandle* handle, uint8_t address, std::span<const uint8_t> write, std::span<uint8_t> read,
    uint32_t timeout) {
    // The mutex and the delay below can block, which is not possible in an interrupt or with
    // interrupts masked.
    teko_check(!teko_kernel_is_irq_or_masked());
    TekoMutex* mutex = mutex_of(handle);
    // The mutex is recursive, so a thread that already holds the bus through teko_hal_i2c_acquire
    // gets through here. Failing to get it in time reports the same false as a failed transfer.
    if(teko_mutex_acquire(mutex, timeout) != TekoStatusOk) return false;
    const host_models::I2cResult result = model_of(handle).transfer(address7(address), write, read);
    teko_check(teko_mutex_release(mutex) == TekoStatusOk);
    if(result == host_models::I2cResult::Timeout) {
        // A stuck bus holds the controller until its time-out.
        teko_delay_ms(timeout);
    }
    return result == host_models::I2cResult::Ok;
}

}  // namespace

void teko_hal_i2c_init(void) {
    // Called only to create the mutex up front.
    mutex_of(&teko_hal_i2c_handle_bus1);
}

void teko_hal_i2c_acquire(TekoHalI2cBusHandle* handle) {
    teko_check(teko_mutex_acquire(mutex_of(handle), TekoWaitForever) == TekoStatusOk);
    // Only the outermost acquire names the owner; nested calls just raise the depth.
    if(handle->depth++ == 0) model_of(handle).set_owner(std::this_thread::get_id());
}

void teko_hal_i2c_release(TekoHalI2cBusHandle* handle) {
    TekoMutex* mutex = mutex_of(handle);
    // Ownership is checked before depth is touched, so a thread that does not hold the bus cannot
    // disturb the count.
    teko_check(teko_mutex_get_owner(mutex) == teko_thread_get_current_id());
    teko_check(handle->depth > 0);
    // The owner is cleared while the mutex is still held. After the release, another thread could
    // already have set itself as owner, and this call would wipe that out.
    if(--handle->depth == 0) model_of(handle).set_owner(std::thread::id());
    teko_check(teko_mutex_release(mutex) == TekoStatusOk);
}

bool teko_hal_i2c_read_mem(
    TekoHalI2cBusHandle* handle, uint8_t address, uint8_t reg, uint8_t* data, size_t size, uint32_t timeout) {
    teko_check(data && size > 0);
    // The register number is written and the data read back in a single transfer, so no other
    // thread can use the bus in between.
    const uint8_t command[1] = {reg};
    return transfer(handle, address, command, std::span<uint8_t>(data, size), timeout);
}

bool teko_hal_i2c_write_mem(
    TekoHalI2cBusHandle* handle, uint8_t address, uint8_t reg, const uint8_t* data, size_t size, uint32_t timeout) {
    // The strict comparison leaves room for the register byte. A size of 0 is allowed and sends
    // the register number alone.
    teko_check((data || size == 0) && size < kMaxTransfer);
    std::array<uint8_t, kMaxTransfer> bytes;
    bytes[0] = reg;
    for(size_t i = 0; i < size; i++) bytes[i + 1] = data[i];
    return transfer(handle, address, std::span<const uint8_t>(bytes.data(), size + 1), {}, timeout);
}

bool teko_hal_i2c_read_reg_8(TekoHalI2cBusHandle* handle, uint8_t address, uint8_t reg, uint8_t* value, uint32_t timeout) {
    return teko_hal_i2c_read_mem(handle, address, reg, value, 1, timeout);
}

bool teko_hal_i2c_write_reg_8(TekoHalI2cBusHandle* handle, uint8_t address, uint8_t reg, uint8_t value, uint32_t timeout) {
    return teko_hal_i2c_write_mem(handle, address, reg, &value, 1, timeout);
}

bool teko_hal_i2c_write_reg_16(
    TekoHalI2cBusHandle* handle, uint8_t address, uint8_t reg, uint16_t value, uint32_t timeout) {
    // The high byte goes first: 0x1234 is sent as 0x12, 0x34.
    const uint8_t bytes[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    return teko_hal_i2c_write_mem(handle, address, reg, bytes, sizeof(bytes), timeout);
}

bool teko_hal_i2c_is_device_ready(TekoHalI2cBusHandle* handle, uint8_t address, uint32_t timeout) {
    // An empty transfer carries just the address, so success means that a device answered to it.
    return transfer(handle, address, {}, {}, timeout);
}
