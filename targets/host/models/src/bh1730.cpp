/*
 * Simulates a BH1730 light sensor behind an I2C register interface. A command byte sets the
 * register pointer, and later bytes read or write registers from there on. No timer runs: register
 * reads and writes first call refresh_locked, which works out from the clock how many conversions
 * have ended and latches a result if there is a new one. latch_locked turns the configured light
 * into counts by running the lux formula backwards, and formula_lux runs it forwards on the
 * registers. Methods ending in _locked expect mutex_ to be held already.
 */
#include "host_models/bh1730.h"

#include <algorithm>
#include <cmath>

namespace host_models {

namespace {

constexpr uint8_t kRegControl = 0x00;
constexpr uint8_t kRegTiming = 0x01;
constexpr uint8_t kRegGain = 0x07;
constexpr uint8_t kRegId = 0x12;
constexpr uint8_t kRegData0Low = 0x14;
constexpr uint8_t kRegData1Low = 0x16;

constexpr uint8_t kControlPower = 1u << 0;
constexpr uint8_t kControlAdcEnable = 1u << 1;
constexpr uint8_t kControlDataSelect = 1u << 2;
constexpr uint8_t kControlOneTime = 1u << 3;
constexpr uint8_t kControlAdcValid = 1u << 4;
constexpr uint8_t kControlAdcInterrupt = 1u << 5;
// The bits a write to the control register may change; the valid and interrupt bits above them
// belong to the model.
constexpr uint8_t kControlWritable = 0x0F;

constexpr uint8_t kCommand = 0x80;
constexpr uint8_t kCommandTypeMask = 0x60;
constexpr uint8_t kCommandTypeRegister = 0x00;
constexpr uint8_t kCommandTypeSpecial = 0x60;
constexpr uint8_t kSpecialInterruptReset = 0x01;
constexpr uint8_t kSpecialSoftwareReset = 0x04;

// The datasheet's lux formula: pieces by DATA1/DATA0, as coefficients of DATA0 and DATA1.
struct Piece {
    double ratio_below;
    double k0;
    double k1;
};
// Kept in rising order of ratio_below, because both searches take the first piece whose limit lies
// above the ratio.
constexpr Piece kPieces[] = {{0.26, 1.29, 2.733}, {0.55, 0.795, 0.859}, {1.09, 0.51, 0.345}, {2.13, 0.276, 0.13}};

bool writable(uint8_t address) {
    return address <= kRegGain;
}

}  // namespace

Bh1730Model::Bh1730Model(ClockUs clock)
    : clock_(clock) {
    reset_registers();
}

// Restores registers but leaves pointer_ and the simulated light, noise and fault settings alone,
// so a software reset over the bus does not change the test scene.
void Bh1730Model::reset_registers() {
    regs_.fill(0);
    regs_[kRegTiming] = 0xDA;
    regs_[0x05] = 0xFF;
    regs_[0x06] = 0xFF;
    regs_[kRegId] = kPartId;
    cycles_done_ = 0;
}

void Bh1730Model::set_lux(double lux) {
    std::lock_guard<std::mutex> lock(mutex_);
    lux_ = std::max(0.0, lux);
}

double Bh1730Model::lux() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lux_;
}

void Bh1730Model::set_ir_ratio(double ratio) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The upper limit keeps the divisor in latch_locked positive: at 2.0 the last piece gives
    // 0.276 - 0.13 * 2.0 = 0.016, and it would reach zero at about 2.12. It also ensures that one
    // of the pieces matches.
    ratio_ = std::clamp(ratio, 0.0, 2.0);
}

double Bh1730Model::ir_ratio() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ratio_;
}

void Bh1730Model::set_noise(double fraction) {
    std::lock_guard<std::mutex> lock(mutex_);
    noise_ = std::clamp(fraction, 0.0, 1.0);
}

void Bh1730Model::set_fault(Bh1730Fault fault) {
    std::lock_guard<std::mutex> lock(mutex_);
    fault_ = fault;
}

Bh1730Fault Bh1730Model::fault() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return fault_;
}

uint8_t Bh1730Model::reg(uint8_t address) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return regs_.at(address);
}

// Computes lux from the latched registers without refreshing them, so it shows the state as of the
// last register access on the bus. Example with gain 1 and timing 0xDA: DATA0 = 1000 and DATA1 =
// 200 give ratio 0.2, the first piece, and 1290 - 546.6 = 743.4, then about 743.6 after scaling by
// 102.6 / 102.57.
double Bh1730Model::formula_lux() const {
    std::lock_guard<std::mutex> lock(mutex_);
    const double data0 = regs_[kRegData0Low] | (regs_[kRegData0Low + 1] << 8);
    const double data1 = regs_[kRegData1Low] | (regs_[kRegData1Low + 1] << 8);
    // No counts means darkness, and it would also make the ratio a division by zero.
    if(data0 == 0) return 0;
    const double ratio = data1 / data0;
    for(const Piece& piece : kPieces) {
        if(ratio < piece.ratio_below) {
            return (piece.k0 * data0 - piece.k1 * data1) / gain_locked() * 102.6 / integration_ms_locked();
        }
    }
    // Ratios of 2.13 and above lie outside the formula's pieces and read as 0 lux.
    return 0;
}

// ---- the bus --------------------------------------------------------------------------------

bool Bh1730Model::i2c_start(bool read) {
    std::lock_guard<std::mutex> lock(mutex_);
    if(fault_ == Bh1730Fault::Absent) return false;
    // After a write start the next byte is a command. A read start leaves pointer_ as it was,
    // which is how a command followed by a repeated start selects the register to read.
    expect_command_ = !read;
    return true;
}

bool Bh1730Model::i2c_write(uint8_t byte) {
    std::lock_guard<std::mutex> lock(mutex_);
    if(fault_ == Bh1730Fault::NackWrite) return false;
    if(expect_command_) {
        expect_command_ = false;
        if(!(byte & kCommand)) return false;
        // The low five bits are the register address here: 0x94 has type 0x00 and sets the pointer
        // to 0x14, the low byte of DATA0. With type 0x60 they are a special function instead: 0xE4
        // gives 0x04, the software reset.
        if((byte & kCommandTypeMask) == kCommandTypeRegister) {
            pointer_ = byte & 0x1F;
            return true;
        }
        if((byte & kCommandTypeMask) == kCommandTypeSpecial) {
            const uint8_t special = byte & 0x1F;
            if(special == kSpecialInterruptReset) regs_[kRegControl] &= static_cast<uint8_t>(~kControlAdcInterrupt);
            if(special == kSpecialSoftwareReset) reset_registers();
            return true;
        }
        return false;
    }
    // Conversions that ended before this write must be latched with the old gain and timing, so
    // this comes before the register changes.
    refresh_locked();
    const uint8_t address = pointer_;
    // The pointer advances for read-only registers too and wraps from 0x1F to 0, so it stays a
    // five-bit address.
    pointer_ = static_cast<uint8_t>((pointer_ + 1) & 0x1F);
    if(!writable(address)) return true;  // read-only registers keep their value
    if(address == kRegControl) {
        const uint8_t before = regs_[kRegControl];
        const uint8_t after = static_cast<uint8_t>((before & ~kControlWritable) | (byte & kControlWritable));
        const uint8_t running = kControlPower | kControlAdcEnable;
        regs_[kRegControl] = after;
        // A conversion starts when power and ADC enable become set together, or when a running
        // sensor is written with the one-time bit. Rewriting the same continuous mode does not
        // restart the timing.
        if((after & running) == running && ((before & running) != running || (byte & kControlOneTime))) {
            conversion_start_us_ = clock_();
            cycles_done_ = 0;
            regs_[kRegControl] &= static_cast<uint8_t>(~kControlAdcValid);
        }
        // Without power the last result no longer counts as valid, though the data registers keep
        // their counts.
        if(!(after & kControlPower)) regs_[kRegControl] &= static_cast<uint8_t>(~kControlAdcValid);
        return true;
    }
    regs_[address] = byte;
    return true;
}

uint8_t Bh1730Model::i2c_read() {
    std::lock_guard<std::mutex> lock(mutex_);
    refresh_locked();
    const uint8_t value = regs_[pointer_];
    pointer_ = static_cast<uint8_t>((pointer_ + 1) & 0x1F);
    return value;
}

void Bh1730Model::i2c_stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    expect_command_ = false;
}

// ---- measurement ------------------------------------------------------------------------------

double Bh1730Model::integration_ms_locked() const {
    // The timing register counts down from 256: 0xDA is 218, which leaves 38 steps of 2.6992 ms,
    // about 102.57 ms. A larger register value therefore means a shorter measurement.
    return 2.8e-3 * 964.0 * (256 - regs_[kRegTiming]);
}

double Bh1730Model::gain_locked() const {
    switch(regs_[kRegGain] & 0x07) {
    case 0x01:
        return 2;
    case 0x02:
        return 64;
    case 0x03:
        return 128;
    default:
        // Gain codes other than 1 to 3 behave as gain 1.
        return 1;
    }
}

// Returns a factor around 1 from a simple repeatable generator, so the same starting state gives
// the same series. With noise_ = 0.1 and unit = 0.75 the factor is 1 + 0.1 * 0.5 = 1.05. Without
// noise the generator does not advance.
double Bh1730Model::noise_locked() {
    if(noise_ == 0) return 1.0;
    noise_state_ = noise_state_ * 1664525u + 1013904223u;
    const double unit = static_cast<double>(noise_state_ >> 8) / static_cast<double>(1u << 24);  // 0 .. 1
    return 1.0 + noise_ * (2 * unit - 1);
}

void Bh1730Model::refresh_locked() {
    const uint8_t running = kControlPower | kControlAdcEnable;
    if((regs_[kRegControl] & running) != running) return;
    const double period_us = integration_ms_locked() * 1000.0;
    if(period_us <= 0) return;
    // Whole periods since the start: 250 ms at 102.57 ms each give 2. If several have passed since
    // the last access, they lead to a single latch with the present light level.
    const uint64_t cycles = static_cast<uint64_t>(static_cast<double>(clock_() - conversion_start_us_) / period_us);
    if(cycles <= cycles_done_) return;
    cycles_done_ = cycles;
    // A stuck sensor still reports valid results and interrupts, but its counts stay frozen.
    if(fault_ != Bh1730Fault::Stuck) latch_locked();
    regs_[kRegControl] |= kControlAdcValid | kControlAdcInterrupt;
    // One-time mode stops the ADC after its result; the next refresh then returns at its first
    // check until the ADC is enabled again.
    if(regs_[kRegControl] & kControlOneTime) regs_[kRegControl] &= static_cast<uint8_t>(~kControlAdcEnable);
}

// Solves the lux formula for DATA0, given that DATA1 is DATA0 times ratio_. Example: 1000 lux at
// ratio 0.2, gain 1 and timing 0xDA divides by 0.7434 * 1.0003, giving 1345 counts for DATA0 and
// 269 for DATA1. formula_lux turns these back into about 1000.
void Bh1730Model::latch_locked() {
    const Piece* piece = &kPieces[3];
    for(const Piece& candidate : kPieces) {
        if(ratio_ < candidate.ratio_below) {
            piece = &candidate;
            break;
        }
    }
    const double per_count = 102.6 / integration_ms_locked() / gain_locked();
    const double data0 = lux_ / ((piece->k0 - piece->k1 * ratio_) * per_count) * noise_locked();
    // With the data-select bit set, DATA1 reads zero. Otherwise it follows the unrounded DATA0, so
    // both channels carry the same noise factor.
    const double data1 = (regs_[kRegControl] & kControlDataSelect) ? 0.0 : data0 * ratio_;
    auto counts = [](double value) {
        // Strong light saturates at 65535 instead of wrapping round to a small count.
        return static_cast<uint16_t>(std::clamp(std::lround(value), 0L, 65535L));
    };
    const uint16_t d0 = counts(data0);
    const uint16_t d1 = counts(data1);
    regs_[kRegData0Low] = static_cast<uint8_t>(d0);
    regs_[kRegData0Low + 1] = static_cast<uint8_t>(d0 >> 8);
    regs_[kRegData1Low] = static_cast<uint8_t>(d1);
    regs_[kRegData1Low + 1] = static_cast<uint8_t>(d1 >> 8);
}

}  // namespace host_models
