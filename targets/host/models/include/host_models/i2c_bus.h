#pragma once
// The I2C bus model: devices attached by 7-bit address, transfers made of START, address, data,
// repeated START and STOP, NACK for absent devices, fault injection, and a bus-discipline checker
// that flags a transfer made by one thread while another thread holds the bus.

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace host_models {

// One chip on the bus, at its own register level. Calls come in bus order under the bus lock.
class I2cDevice {
public:
    virtual ~I2cDevice() = default;
    // START (or repeated START) with our address; false = NACK.
    virtual bool i2c_start(bool read) = 0;
    // A byte written by the controller; false = NACK.
    virtual bool i2c_write(uint8_t byte) = 0;
    // A byte read by the controller (it ACKs all but the last).
    virtual uint8_t i2c_read() = 0;
    virtual void i2c_stop() = 0;
};

enum class I2cResult : uint8_t {
    Ok,
    AddressNack,  // nobody answered the address
    DataNack,     // the device refused a written byte
    Timeout,      // the bus is stuck
};

const char* i2c_result_name(I2cResult result);

struct I2cFaults {
    bool stuck = false;          // every transfer times out
    int nack_address = -1;       // 7-bit address that NACKs its next write byte ...
    int nack_at_byte = -1;       // ... at this data byte (0 = the first after the address)
};

struct I2cViolation {
    std::string what;
    uint8_t address;  // 7-bit
};

class I2cBusModel {
public:
    explicit I2cBusModel(std::string name);
    I2cBusModel(const I2cBusModel&) = delete;
    I2cBusModel& operator=(const I2cBusModel&) = delete;

    void attach(uint8_t address7, I2cDevice* device);
    void detach(uint8_t address7);

    // ---- the controller (the HAL) ----
    // Who holds the bus (teko_hal_i2c_acquire); std::thread::id() when nobody does.
    void set_owner(std::thread::id owner);
    // START, address+W, `write`, then (when `read` is not empty) repeated START, address+R,
    // `read`; STOP. Made by `caller`, which the discipline checker compares with the owner.
    I2cResult transfer(uint8_t address7, std::span<const uint8_t> write, std::span<uint8_t> read,
        std::thread::id caller = std::this_thread::get_id());

    // ---- faults and observation ----
    void set_faults(const I2cFaults& faults);
    I2cFaults faults() const;
    std::vector<I2cViolation> violations() const;
    void clear_violations();
    uint64_t transfers() const;

private:
    I2cResult run(I2cDevice* device, std::span<const uint8_t> write, std::span<uint8_t> read, uint8_t address7);

    const std::string name_;
    mutable std::mutex mutex_;
    std::map<uint8_t, I2cDevice*> devices_;
    std::thread::id owner_{};
    I2cFaults faults_;
    std::vector<I2cViolation> violations_;
    uint64_t transfers_ = 0;
};

}  // namespace host_models
