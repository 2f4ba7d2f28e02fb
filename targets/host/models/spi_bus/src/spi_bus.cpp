/*
 * Models the bus as a gate and a timeline: select opens the gate, and transmit works out when its
 * bytes would be on the wire and passes them to the attached device. The select state, the
 * timeline and the counters share one mutex. It stays held during device callbacks, so a device
 * must not call back into the bus.
 */
#include "host_models/spi_bus.h"

#include <host_kernel/sim_clock.h>

#include <algorithm>

namespace host_models {

SpiBusModel::SpiBusModel(std::string name, uint32_t bit_rate_hz)
    : name_(std::move(name))
    , bit_rate_hz_(bit_rate_hz) {
}

void SpiBusModel::attach(SpiDevice* device) {
    std::lock_guard<std::mutex> lock(mutex_);
    device_ = device;
}

void SpiBusModel::set_bit_rate(uint32_t bit_rate_hz) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A rate of 0 becomes 1, because transmit divides by this value.
    bit_rate_hz_ = std::max<uint32_t>(bit_rate_hz, 1);
}

uint32_t SpiBusModel::bit_rate() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bit_rate_hz_;
}

void SpiBusModel::select(bool selected) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Repeating the current state is dropped, so the device sees only real changes of chip select.
    if(selected == selected_) return;
    selected_ = selected;
    if(device_) device_->spi_select(selected);
}

bool SpiBusModel::transmit(std::span<const uint8_t> bytes, bool data) {
    std::lock_guard<std::mutex> lock(mutex_);
    if(!selected_) {
        stats_.refused++;
        return false;
    }
    // A transfer handed over while an earlier one is still on the modelled wire starts when that
    // one ends.
    const uint64_t start = std::max(sim_clock_now_us(), busy_until_us_);
    // Multiplying before dividing keeps the fraction until the end: 4 bytes at 4 MHz give 32000000
    // / 4000000 = 8 us.
    const uint64_t end = start + uint64_t{bytes.size()} * 8 * 1000000 / bit_rate_hz_;
    busy_until_us_ = end;
    stats_.transfers++;
    stats_.bytes += bytes.size();
    if(device_) device_->spi_transfer(bytes, data, start, end);
    return true;
}

SpiBusStats SpiBusModel::stats() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stats_;
}

}  // namespace host_models
