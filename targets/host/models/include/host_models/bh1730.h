#pragma once
// The BH1730FVC ambient light sensor at its register level.
//
// - Command byte: bit 7 set; bits 6..5 = 00 selects the register in bits 4..0 (then data bytes
//   are written from there on, auto-incrementing), 11 is a special command (0xE1 interrupt reset,
//   0xE4 software reset). A byte without bit 7 is refused.
// - Registers: CONTROL 0x00 (POWER, ADC_EN, DATA_SEL, ONE_TIME; ADC_VALID and ADC_INTR read-only),
//   TIMING 0x01, INTERRUPT 0x02, thresholds 0x03..0x06, GAIN 0x07, ID 0x12, DATA0 0x14/0x15,
//   DATA1 0x16/0x17; reads auto-increment.
// - While POWER and ADC_EN are set, the data registers refresh at the end of every integration
//   period, 2.7 ms x 964/1000 x (256 - ITIME) (about 102.6 ms for 0xDA).
// - The world input is lux and the infrared/visible ratio: the data counts come from inverting the
//   datasheet's lux formula for the gain and integration time set, saturated at 65535, with
//   optional noise.

#include "host_models/i2c_bus.h"

#include <array>
#include <cstdint>
#include <mutex>

namespace host_models {

enum class Bh1730Fault : uint8_t {
    None,
    Absent,     // the chip does not answer its address
    NackWrite,  // the chip refuses every written byte
    Stuck,      // the data registers no longer refresh
};

class Bh1730Model final : public I2cDevice {
public:
    static constexpr uint8_t kAddress7 = 0x29;  // 0x52 in the 8-bit form
    static constexpr uint8_t kPartId = 0x70;    // part number 0111, revision 0000

    using ClockUs = uint64_t (*)();
    explicit Bh1730Model(ClockUs clock);

    // ---- the world ----
    void set_lux(double lux);
    double lux() const;
    void set_ir_ratio(double ratio);
    double ir_ratio() const;
    // Relative noise on every reading (0 = none), from a fixed-seed generator.
    void set_noise(double fraction);
    void set_fault(Bh1730Fault fault);
    Bh1730Fault fault() const;

    // ---- observation ----
    uint8_t reg(uint8_t address) const;
    // The lux the datasheet formula gives for the counts in the data registers.
    double formula_lux() const;

    // ---- I2cDevice ----
    bool i2c_start(bool read) override;
    bool i2c_write(uint8_t byte) override;
    uint8_t i2c_read() override;
    void i2c_stop() override;

private:
    void reset_registers();
    void refresh_locked();
    void latch_locked();
    double integration_ms_locked() const;
    double gain_locked() const;
    double noise_locked();

    const ClockUs clock_;
    mutable std::mutex mutex_;
    std::array<uint8_t, 0x20> regs_{};
    uint8_t pointer_ = 0;
    bool expect_command_ = false;
    double lux_ = 250.0;
    double ratio_ = 0.2;
    double noise_ = 0.0;
    uint32_t noise_state_ = 0x1234567u;
    Bh1730Fault fault_ = Bh1730Fault::None;
    uint64_t conversion_start_us_ = 0;
    uint64_t cycles_done_ = 0;
};

}  // namespace host_models
