/*
 * Runs I2C transfers against device models looked up by their 7-bit address. transfer counts the
 * attempt, checks thread ownership and the stuck-bus fault, then lets run play the start, byte and
 * stop calls on the device. mutex_ is held throughout, so transfers do not interleave and a device
 * must not call back into the bus.
 */
#include "host_models/i2c_bus.h"

namespace host_models {

namespace {
constexpr size_t kMaxViolations = 64;
}  // namespace

const char* i2c_result_name(I2cResult result) {
    switch(result) {
    case I2cResult::Ok:
        return "ok";
    case I2cResult::AddressNack:
        return "address NACK";
    case I2cResult::DataNack:
        return "data NACK";
    case I2cResult::Timeout:
        return "timeout";
    }
    return "unknown";
}

I2cBusModel::I2cBusModel(std::string name)
    : name_(std::move(name)) {
}

void I2cBusModel::attach(uint8_t address7, I2cDevice* device) {
    std::lock_guard<std::mutex> lock(mutex_);
    devices_[address7] = device;
}

void I2cBusModel::detach(uint8_t address7) {
    // Waits for a running transfer, so once this returns the bus no longer uses the device through
    // this address.
    std::lock_guard<std::mutex> lock(mutex_);
    devices_.erase(address7);
}

void I2cBusModel::set_owner(std::thread::id owner) {
    std::lock_guard<std::mutex> lock(mutex_);
    owner_ = owner;
}

I2cResult I2cBusModel::transfer(uint8_t address7, std::span<const uint8_t> write, std::span<uint8_t> read,
    std::thread::id caller) {
    std::lock_guard<std::mutex> lock(mutex_);
    transfers_++;
    // A default thread id means that nobody owns the bus and nothing is checked. A breach is
    // recorded but the transfer still runs, and the cap keeps a repeating offender from growing
    // the list without end.
    if(owner_ != std::thread::id() && owner_ != caller && violations_.size() < kMaxViolations) {
        violations_.push_back({name_ + ": transfer while another thread holds the bus", address7});
    }
    if(faults_.stuck) return I2cResult::Timeout;
    auto found = devices_.find(address7);
    // An address attached with a null device answers like an empty one.
    if(found == devices_.end() || !found->second) return I2cResult::AddressNack;
    return run(found->second, write, read, address7);
}

I2cResult I2cBusModel::run(I2cDevice* device, std::span<const uint8_t> write, std::span<uint8_t> read,
    uint8_t address7) {
    // With both spans empty the write phase still runs, as a bare address probe. A pure read skips
    // it.
    const bool write_phase = !write.empty() || read.empty();
    if(write_phase) {
        if(!device->i2c_start(false)) {
            device->i2c_stop();
            return I2cResult::AddressNack;
        }
        for(size_t i = 0; i < write.size(); i++) {
            // Hits when both the address and the zero-based index of the written byte match. It is
            // disarmed at once, so it fails one transfer; a shorter write leaves it armed for
            // later.
            const bool injected = faults_.nack_address == address7 && faults_.nack_at_byte == static_cast<int>(i);
            if(injected) {
                faults_.nack_address = -1;
                faults_.nack_at_byte = -1;
            }
            // An injected NACK skips i2c_write, so the device never sees that byte.
            if(injected || !device->i2c_write(write[i])) {
                device->i2c_stop();
                return I2cResult::DataNack;
            }
        }
    }
    if(!read.empty()) {
        // No stop comes between the phases: writing one command byte and reading two gives start,
        // write, start, read, read, stop. The device can thus keep the register pointer it has
        // just received.
        if(!device->i2c_start(true)) {
            device->i2c_stop();
            return I2cResult::AddressNack;
        }
        for(uint8_t& byte : read) byte = device->i2c_read();
    }
    device->i2c_stop();
    return I2cResult::Ok;
}

void I2cBusModel::set_faults(const I2cFaults& faults) {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_ = faults;
}

I2cFaults I2cBusModel::faults() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return faults_;
}

std::vector<I2cViolation> I2cBusModel::violations() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return violations_;
}

void I2cBusModel::clear_violations() {
    std::lock_guard<std::mutex> lock(mutex_);
    violations_.clear();
}

uint64_t I2cBusModel::transfers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return transfers_;
}

}  // namespace host_models
