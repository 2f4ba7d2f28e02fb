// The LED driver chips' word encoding and register messages.

#include "front_display/led_driver.h"

#include "teko/core/check.h"

#include <cstring>

// Builds the serial words for the LED driver chips, two bits per clock: data in the even bit and
// latch-enable in the odd bit above it. This table spreads a nibble over the even bits, so 0xB
// (1011) becomes 0x45 (01 00 01 01). led_driver_encode_cmd_16 adds the latch bits,
// led_driver_build_reg_message strings such words into a message, and the cfg functions pack the
// register values it carries.
const uint8_t interleave_lut[16] = {
    0x00, 0x01, 0x04, 0x05, 0x10, 0x11, 0x14, 0x15, 0x40, 0x41, 0x44, 0x45, 0x50, 0x51, 0x54, 0x55};

namespace {

constexpr uint8_t kClocksPerByte = 4;
constexpr uint8_t kClocksPerWord = 16;

}  // namespace

// The command is the number of final clocks with latch-enable high. Word 0x8001 with command 3
// gives 40 00 00 2B: clocks 13 to 15 add 0x2A to the last byte. Above 16 the uint8_t start would
// wrap and set no latch.
void led_driver_encode_cmd_16(uint16_t word, uint8_t command, uint8_t out[LED_DRIVER_WORD_BYTES]) {
    teko_check(out && command <= kClocksPerWord);
    for(int i = 0; i < LED_DRIVER_WORD_BYTES; i++) out[i] = interleave_lut[(word >> (12 - 4 * i)) & 0xF];
    for(uint8_t clock = kClocksPerWord - command; clock < kClocksPerWord; clock++) {
        // Latch-enable sits above the data bit of its clock, the first clock in the top pair.
        out[clock / kClocksPerByte] |= static_cast<uint8_t>(0x80 >> (2 * (clock % kClocksPerByte)));
    }
}

void led_driver_build_reg_message(LedDriverCommand command, uint16_t first, uint16_t second, uint16_t third,
    uint8_t out[LED_DRIVER_REG_MESSAGE_BYTES]) {
    teko_check(out && command <= LedDriverCmdMbist);
    led_driver_encode_cmd_16(0, LedDriverCmdPreactive, out);
    const uint16_t values[3] = {first, second, third};
    uint8_t* word = out + LED_DRIVER_WORD_BYTES;
    for(int group = 0; group < 3; group++) {
        for(int role = 0; role < 3; role++) {
            // Only the ninth value word carries the command, so it takes effect once the whole
            // chain has been filled.
            const bool last = group == 2 && role == 2;
            led_driver_encode_cmd_16(values[role], last ? command : LedDriverCmdNone, word);
            word += LED_DRIVER_WORD_BYTES;
        }
    }
}

// A data_mapping_en of 3 and a scan_line of 23 give 0x0030 | 0x1700 = 0x1730.
uint16_t led_driver_cfg1_value(LedDriverCfg1 c) {
    return static_cast<uint16_t>(c.test_0_2 | c.pwm_c << 3 | c.data_mapping_en << 4 | c.opt_lvl << 6 |
                                 c.scan_line << 8 | c.test_13 << 13 | c.open_det_en << 14 | c.reserved << 15);
}

uint16_t led_driver_cfg2_value(LedDriverCfg2 c) {
    return static_cast<uint16_t>(
        c.text_ghost_opt_dis | c.igain << 1 | c.i_div4n << 9 | c.blanking << 10 | c.reserved << 15);
}

uint16_t led_driver_cfg3_value(LedDriverCfg3 c) {
    return static_cast<uint16_t>(c.test_cfg | c.up_sel << 2 | c.test_3 << 3 | c.pwm_add << 4 | c.reg_en << 8 |
                                 c.reg_map_sel << 9 | c.test_10_11 << 10 | c.test_12_14 << 12 | c.reserved_15 << 15);
}

uint16_t led_driver_cfg4_value(LedDriverCfg4 c) {
    return static_cast<uint16_t>(c.mapping_en | c.trim_adj << 1 | c.trim_add_en << 3 | c.dn_sel << 4 | c.dn_en << 6 |
                                 c.open_scan << 7 | c.test_8_9 << 8 | c.test_10_11 << 10 | c.test_12 << 12 |
                                 c.test_13 << 13 | c.pwm_add_en << 14 | c.reserved << 15);
}
