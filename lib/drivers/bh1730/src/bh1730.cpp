/*
 * Configures the light sensor over I2C, reads its two channel counts and turns them into lux. The
 * conversion is piecewise linear: the ratio of the channels picks a pair of coefficients, and the
 * result is scaled for the integration time that bh1730_init sets, so initialisation has to come
 * before any meaningful reading.
 */
#include "bh1730/bh1730.h"

#include "teko/core/check.h"

namespace {

constexpr uint8_t kAddress = 0x52;
constexpr uint32_t kTimeoutMs = 50;

constexpr uint8_t kCommandControl = 0x80;
constexpr uint8_t kCommandTiming = 0x81;
constexpr uint8_t kCommandGain = 0x87;
constexpr uint8_t kCommandData0 = 0x94;
constexpr uint8_t kCommandData1 = 0x96;

constexpr uint8_t kControlPowerAdc = 0x03;
constexpr uint8_t kTiming = 0xDA;
constexpr uint8_t kGainX1 = 0x00;

// 102.6 ms over the integration time this ITIME gives (2.8 us x 964 x 38).
constexpr float kTimeScale = 102.6f / 102.5696f;

// One segment of the formula: below its ratio limit, lux is k0 * data0 - k1 * data1 before time
// scaling.
struct Piece {
    float ratio_below;
    float k0;
    float k1;
};
// Limits must stay in ascending order, because the first one above the ratio wins.
constexpr Piece kPieces[] = {{0.26f, 1.29f, 2.733f}, {0.55f, 0.795f, 0.859f}, {1.09f, 0.51f, 0.345f}, {2.13f, 0.276f, 0.13f}};

uint16_t little_endian(const uint8_t* bytes) {
    return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

}  // namespace

bool bh1730_init(TekoHalI2cBusHandle* bus) {
    teko_check(bus);
    // A failed write ends the chain, so later registers are left unwritten.
    return teko_hal_i2c_write_reg_8(bus, kAddress, kCommandControl, kControlPowerAdc, kTimeoutMs) &&
           teko_hal_i2c_write_reg_8(bus, kAddress, kCommandTiming, kTiming, kTimeoutMs) &&
           teko_hal_i2c_write_reg_8(bus, kAddress, kCommandGain, kGainX1, kTimeoutMs);
}

bool bh1730_read_raw(TekoHalI2cBusHandle* bus, Bh1730Channel channel, uint16_t* value) {
    teko_check(bus && value);
    teko_check(channel == Bh1730Channel0 || channel == Bh1730Channel1);
    uint8_t bytes[2];
    const uint8_t command = channel == Bh1730Channel0 ? kCommandData0 : kCommandData1;
    if(!teko_hal_i2c_read_mem(bus, kAddress, command, bytes, sizeof(bytes), kTimeoutMs)) return false;
    *value = little_endian(bytes);
    return true;
}

float bh1730_lux_from_counts(uint16_t data0, uint16_t data1) {
    // Also prevents a division by zero in the ratio.
    if(data0 == 0) return 0.0f;
    const float ratio = static_cast<float>(data1) / static_cast<float>(data0);
    for(const Piece& piece : kPieces) {
        // Counts 1000 and 300 give a ratio of 0.3, which selects the second segment: 795 - 257.7 =
        // 537.3 before scaling.
        if(ratio < piece.ratio_below) {
            return (piece.k0 * static_cast<float>(data0) - piece.k1 * static_cast<float>(data1)) * kTimeScale;
        }
    }
    return 0.0f;
}

bool bh1730_read_lux(TekoHalI2cBusHandle* bus, float* lux) {
    teko_check(bus && lux);
    uint8_t bytes[4];
    // DATA1 directly follows DATA0, so a single four-byte read fetches both. On failure the
    // caller's value stays untouched.
    if(!teko_hal_i2c_read_mem(bus, kAddress, kCommandData0, bytes, sizeof(bytes), kTimeoutMs)) return false;
    *lux = bh1730_lux_from_counts(little_endian(bytes), little_endian(bytes + 2));
    return true;
}
