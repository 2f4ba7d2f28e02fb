#pragma once
// The LED driver chips' serial protocol: 16-bit words sent most significant bit first, one bit a
// clock, two lines (data and latch-enable) packed four clocks a byte; a command is the number of
// final clocks of a word during which latch-enable is high.

#include <cstddef>
#include <cstdint>

typedef enum : uint8_t {
    LedDriverCmdNone = 0,
    LedDriverCmdDataLatch = 1,
    LedDriverCmdWriteCfg5Dbg = 2,
    LedDriverCmdVsync = 3,
    LedDriverCmdWriteCfg1 = 4,
    LedDriverCmdReadCfg1 = 5,
    LedDriverCmdWriteCfg2 = 6,
    LedDriverCmdReadCfg2 = 7,
    LedDriverCmdWriteCfg3 = 8,
    LedDriverCmdReadCfg3 = 9,
    LedDriverCmdWriteCfg4 = 10,
    LedDriverCmdReadCfg4 = 11,
    LedDriverCmdEnOp = 12,
    LedDriverCmdDisOp = 13,
    LedDriverCmdPreactive = 14,
    LedDriverCmdMbist = 15,
} LedDriverCommand;

// Configuration registers, fields from bit 0 upward.
typedef struct {
    uint16_t test_0_2 : 3;
    uint16_t pwm_c : 1;
    uint16_t data_mapping_en : 2;
    uint16_t opt_lvl : 2;
    uint16_t scan_line : 5;
    uint16_t test_13 : 1;
    uint16_t open_det_en : 1;
    uint16_t reserved : 1;
} LedDriverCfg1;

typedef struct {
    uint16_t text_ghost_opt_dis : 1;
    uint16_t igain : 8;
    uint16_t i_div4n : 1;
    uint16_t blanking : 5;
    uint16_t reserved : 1;
} LedDriverCfg2;

typedef struct {
    uint16_t test_cfg : 2;
    uint16_t up_sel : 1;
    uint16_t test_3 : 1;
    uint16_t pwm_add : 4;
    uint16_t reg_en : 1;
    uint16_t reg_map_sel : 1;
    uint16_t test_10_11 : 2;
    uint16_t test_12_14 : 3;
    uint16_t reserved_15 : 1;
} LedDriverCfg3;

typedef struct {
    uint16_t mapping_en : 1;
    uint16_t trim_adj : 2;
    uint16_t trim_add_en : 1;
    uint16_t dn_sel : 2;
    uint16_t dn_en : 1;
    uint16_t open_scan : 1;
    uint16_t test_8_9 : 2;
    uint16_t test_10_11 : 2;
    uint16_t test_12 : 1;
    uint16_t test_13 : 1;
    uint16_t pwm_add_en : 1;
    uint16_t reserved : 1;
} LedDriverCfg4;

// Bytes of one encoded word.
#define LED_DRIVER_WORD_BYTES 4
// A register write: a Preactive word and one word for each of the nine chips.
#define LED_DRIVER_REG_MESSAGE_BYTES 40
// The Vsync command on its own: three latch-enable clocks, written straight to the link.
#define LED_DRIVER_VSYNC_BYTE 0xA8

// A data nibble in link form: each bit on the data line of its clock.
extern const uint8_t interleave_lut[16];

// One word with latch-enable on its last `command` clocks (command <= 16).
void led_driver_encode_cmd_16(uint16_t word, uint8_t command, uint8_t out[LED_DRIVER_WORD_BYTES]);

// The 40-byte message writing `command` with one value for the chips that receive a pixel's
// first, second and third byte.
void led_driver_build_reg_message(LedDriverCommand command, uint16_t first, uint16_t second, uint16_t third,
    uint8_t out[LED_DRIVER_REG_MESSAGE_BYTES]);

// The register values as 16-bit words.
uint16_t led_driver_cfg1_value(LedDriverCfg1 cfg);
uint16_t led_driver_cfg2_value(LedDriverCfg2 cfg);
uint16_t led_driver_cfg3_value(LedDriverCfg3 cfg);
uint16_t led_driver_cfg4_value(LedDriverCfg4 cfg);
