#pragma once
// An SPI bus of the microcontroller with one device: chip select from the HAL's acquire and
// release, bytes with the data/command line's level as the HAL samples it, and a modelled bit
// rate that time-stamps each transfer (the host does not wait for it).

#include <cstdint>
#include <mutex>
#include <span>
#include <string>

namespace host_models {

class SpiDevice {
public:
    virtual ~SpiDevice() = default;
    virtual void spi_select(bool selected) = 0;
    // One transfer while selected; `data` is the D/C level, the same for every byte of it.
    // `start_us` and `end_us` are when the bytes would be on the wire.
    virtual void spi_transfer(std::span<const uint8_t> bytes, bool data, uint64_t start_us, uint64_t end_us) = 0;
};

struct SpiBusStats {
    uint64_t transfers = 0;
    uint64_t bytes = 0;
    uint64_t refused = 0;  // transfers without chip select
};

class SpiBusModel {
public:
    SpiBusModel(std::string name, uint32_t bit_rate_hz);
    SpiBusModel(const SpiBusModel&) = delete;
    SpiBusModel& operator=(const SpiBusModel&) = delete;

    void attach(SpiDevice* device);
    void set_bit_rate(uint32_t bit_rate_hz);
    uint32_t bit_rate() const;

    // ---- the controller (the HAL) ----
    void select(bool selected);
    // False without chip select.
    bool transmit(std::span<const uint8_t> bytes, bool data);

    SpiBusStats stats() const;

private:
    const std::string name_;
    mutable std::mutex mutex_;
    SpiDevice* device_ = nullptr;
    uint32_t bit_rate_hz_;
    bool selected_ = false;
    uint64_t busy_until_us_ = 0;
    SpiBusStats stats_;
};

}  // namespace host_models
