// The front panel driver: tables, frame encoding, chip initialisation, start-up and frame
// transfers in step with the row scan.

#include "front_display/front_display_driver.h"

#include "front_display_driver_i.h"
#include "teko/core/check.h"
#include "teko/core/kernel.h"
#include "teko_hal/led_panel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace {

// Turns blue-green-red frames into the LED driver chips' bit stream and sends each at a fixed
// point of the row scan. Two tables, one for pixel order and one of brightness-scaled words, let
// led_driver_encode_buffer fill spi_buf by copying. arm() then starts a chain of phases: the cycle
// handler, the compare handler and the link's completion each check the phase and pass it on,
// until finish_transfer makes it idle again. Call init first, then start for the blank frames,
// then send frames one at a time; deinit must precede free.
constexpr float kGamma = 0.35f;
constexpr uint32_t kRegisterTimeoutMs = 10;
constexpr uint32_t kBlankFramePeriodMs = 5;
constexpr uint32_t kStartTimeoutMs = 1000;
constexpr uint8_t kDataLatchBit = 0x02;  // latch-enable on the last clock of a byte
constexpr size_t kPixelBytes = 3 * LED_DRIVER_WORD_BYTES;

// The phase turns idle first, so a callback may send the next frame at once and still pass the
// idle check in front_display_driver_send_frame. Blank frames are counted here without a callback.
void finish_transfer(FrontDisplayDriver* driver) {
    driver->phase = FrontDisplayDriverPhaseIdle;
    const uint32_t count = driver->refresh_count.load();
    if(count < FRONT_DISPLAY_BLANK_FRAMES) {
        driver->refresh_count = count + 1;
        return;
    }
    // True for one transfer after each init: the counter then rests at the limit plus one, so the
    // lit scan table is set with the first real frame.
    if(count == FRONT_DISPLAY_BLANK_FRAMES) {
        front_display_scan_set_output(true);
        driver->refresh_count = count + 1;
    }
    // The first real frame is reported too, or its sender would wait for ever.
    if(driver->load_done_callback) driver->load_done_callback(driver->callback_context);
}

void on_link_complete(void* context) {
    FrontDisplayDriver* driver = static_cast<FrontDisplayDriver*>(context);
    if(!driver->active || driver->phase != FrontDisplayDriverPhaseSending) return;
    finish_transfer(driver);
}

// In the reverse order the cycle handler could run while the phase is still idle and would ignore
// that cycle.
void arm(FrontDisplayDriver* driver) {
    driver->phase = FrontDisplayDriverPhaseWaitCycle;
    led_scan_cycle_irq_enable(true);
}

// This is the bit led_driver_encode_cmd_16 sets for a command of one clock. Data uses the even
// bits of a byte, so the OR leaves colours unchanged.
void mark_transfer_ends(uint8_t* buffer) {
    for(size_t t = 1; t <= FRONT_DISPLAY_TRANSFERS; t++) buffer[t * FRONT_DISPLAY_TRANSFER_BYTES - 1] |= kDataLatchBit;
}

}  // namespace

FrontDisplayDriver* front_display_driver_alloc(void) {
    FrontDisplayDriver* driver = new FrontDisplayDriver{};
    front_display_index_lut_generate(driver->index_lut);
    front_display_driver_set_brightness(driver, 100);
    return driver;
}

void front_display_driver_free(FrontDisplayDriver* driver) {
    teko_check(driver && !driver->active);
    delete driver;
}

void front_display_gamma_lut_generate(uint16_t lut[256], uint8_t brightness) {
    teko_check(lut);
    // Rounds down: brightness 50 gives 50 * 65535 / 100 = 32767. Anything above 100 counts as 100.
    const uint32_t scale = std::min<uint32_t>(brightness, 100) * 65535u / 100u;
    for(int i = 0; i < 256; i++) {
        const float value = static_cast<float>(scale) * std::pow(static_cast<float>(i) / 255.0f, 1.0f / kGamma);
        lut[i] = static_cast<uint16_t>(static_cast<uint32_t>(value));
    }
}

// A transfer takes three pixels of one row, 24 columns apart; rows run 15 down to 8, then 0 up to
// 7. For t = 20, s = 4, c = 1 and y = 11, so at width 72 the entries are 841, 817 and 793.
void front_display_index_lut_generate(uint16_t lut[FRONT_DISPLAY_PIXELS]) {
    teko_check(lut);
    static constexpr int kSectionColumn[3] = {48, 24, 0};
    for(int t = 0; t < FRONT_DISPLAY_TRANSFERS; t++) {
        const int s = t % 16;
        const int c = t / 16;
        const int y = s < 8 ? 15 - s : s - 8;
        for(int p = 0; p < 3; p++) lut[3 * t + p] = static_cast<uint16_t>(y * FRONT_DISPLAY_WIDTH + c + kSectionColumn[p]);
    }
}

void front_display_driver_set_brightness(FrontDisplayDriver* driver, uint8_t brightness) {
    teko_check(driver);
    front_display_gamma_lut_generate(driver->gamma_lut, brightness);
    for(int i = 0; i < 256; i++) led_driver_encode_cmd_16(driver->gamma_lut[i], LedDriverCmdNone, driver->encoded_lut[i]);
}

void led_driver_encode_buffer(FrontDisplayDriver* driver, const uint8_t* frame) {
    teko_check(driver && frame);
    uint8_t* out = driver->spi_buf;
    for(const uint16_t index : driver->index_lut) {
        const uint8_t* pixel = frame + static_cast<size_t>(index) * 3;
        // Gives the same bytes as the table would, since gamma entry 0 is 0 and encodes to zeros.
        if((pixel[0] | pixel[1] | pixel[2]) == 0) {
            std::memset(out, 0, kPixelBytes);
        } else {
            std::memcpy(out, driver->encoded_lut[pixel[0]], LED_DRIVER_WORD_BYTES);
            std::memcpy(out + LED_DRIVER_WORD_BYTES, driver->encoded_lut[pixel[1]], LED_DRIVER_WORD_BYTES);
            std::memcpy(out + 2 * LED_DRIVER_WORD_BYTES, driver->encoded_lut[pixel[2]], LED_DRIVER_WORD_BYTES);
        }
        out += kPixelBytes;
    }
    // Has to follow the loop, whose copies would overwrite the latch bits.
    mark_transfer_ends(driver->spi_buf);
}

void led_driver_encode_empty_buffer(FrontDisplayDriver* driver) {
    teko_check(driver);
    std::memset(driver->spi_buf, 0, sizeof(driver->spi_buf));
    mark_transfer_ends(driver->spi_buf);
}

bool led_driver_write_reg(LedDriverCommand command, uint16_t first, uint16_t second, uint16_t third) {
    uint8_t message[LED_DRIVER_REG_MESSAGE_BYTES];
    led_driver_build_reg_message(command, first, second, third, message);
    return led_link_send(message, sizeof(message), kRegisterTimeoutMs);
}

bool front_display_driver_send_init(void) {
    LedDriverCfg1 cfg1{};
    cfg1.data_mapping_en = 3;
    cfg1.scan_line = 23;
    LedDriverCfg2 cfg2{};
    cfg2.text_ghost_opt_dis = 1;
    cfg2.igain = 255;
    cfg2.i_div4n = 1;
    // The three colour groups differ only in their blanking.
    static constexpr uint8_t kBlanking[3] = {23, 28, 31};
    uint16_t cfg2_values[3];
    for(int i = 0; i < 3; i++) {
        cfg2.blanking = kBlanking[i] & 0x1F;
        cfg2_values[i] = led_driver_cfg2_value(cfg2);
    }
    LedDriverCfg3 cfg3{};
    cfg3.test_cfg = 3;
    cfg3.up_sel = 1;
    cfg3.pwm_add = 15;
    cfg3.reg_en = 1;
    cfg3.test_12_14 = 4;
    LedDriverCfg4 cfg4{};
    cfg4.mapping_en = 1;
    cfg4.pwm_add_en = 1;
    const uint16_t v1 = led_driver_cfg1_value(cfg1);
    const uint16_t v3 = led_driver_cfg3_value(cfg3);
    const uint16_t v4 = led_driver_cfg4_value(cfg4);
    // The chain stops at the first failed write, so operation is not enabled unless all four
    // configuration messages were sent.
    return led_driver_write_reg(LedDriverCmdWriteCfg1, v1, v1, v1) &&
           led_driver_write_reg(LedDriverCmdWriteCfg2, cfg2_values[0], cfg2_values[1], cfg2_values[2]) &&
           led_driver_write_reg(LedDriverCmdWriteCfg3, v3, v3, v3) &&
           led_driver_write_reg(LedDriverCmdWriteCfg4, v4, v4, v4) && led_driver_write_reg(LedDriverCmdEnOp, 0, 0, 0);
}

// Clearing the counters makes the next start send the blank frames again. The driver stays active
// even if this returns false, so a failed init needs deinit before another init or free.
bool front_display_driver_init(FrontDisplayDriver* driver, uint8_t brightness) {
    teko_check(driver && !driver->active);
    driver->refresh_count = 0;
    driver->vsync_count = 0;
    driver->phase = FrontDisplayDriverPhaseIdle;
    driver->dma_channel = 0;
    front_display_index_lut_generate(driver->index_lut);
    front_display_driver_set_brightness(driver, brightness);
    led_link_init(on_link_complete, driver);
    driver->active = true;
    return front_display_driver_send_init();
}

void front_display_driver_set_callback(FrontDisplayDriver* driver, FrontDisplayDriverCallback callback, void* context) {
    teko_check(driver);
    // An interrupt between the two writes would otherwise call the new callback with the old
    // context.
    TekoCriticalSection section;
    driver->load_done_callback = callback;
    driver->callback_context = context;
}

// Depends on a running row scan, whose interrupts carry each blank frame through the phases. The
// buffer is refilled only when idle. With steps of 5 ms the limit trips at 1005, after 201 waits.
bool front_display_driver_start(FrontDisplayDriver* driver) {
    teko_check(driver && driver->active);
    // Counted in waits rather than read off the clock, so a jump of the clock does not end it.
    for(uint32_t waited = 0; driver->refresh_count < FRONT_DISPLAY_BLANK_FRAMES; waited += kBlankFramePeriodMs) {
        if(waited > kStartTimeoutMs) return false;
        if(driver->phase == FrontDisplayDriverPhaseIdle) {
            led_driver_encode_empty_buffer(driver);
            arm(driver);
        }
        teko_delay_ms(kBlankFramePeriodMs);
    }
    return true;
}

// The frame is read completely before this returns and its pointer is not kept. The idle check
// matters because spi_buf is the very memory the link sends from.
void front_display_driver_send_frame(FrontDisplayDriver* driver, const uint8_t* frame) {
    teko_check(driver && frame && driver->active && driver->phase == FrontDisplayDriverPhaseIdle);
    led_driver_encode_buffer(driver, frame);
    arm(driver);
}

bool front_display_driver_is_idle(const FrontDisplayDriver* driver) {
    teko_check(driver);
    return driver->phase == FrontDisplayDriverPhaseIdle;
}

void front_display_driver_deinit(FrontDisplayDriver* driver) {
    teko_check(driver);
    // Cleared first, so a handler that still fires during the shutdown returns early.
    driver->active = false;
    led_scan_cycle_irq_enable(false);
    led_scan_compare_irq_enable(false);
    led_link_deinit();
    driver->phase = FrontDisplayDriverPhaseIdle;
}

void front_display_driver_on_scan_cycle(void* context) {
    FrontDisplayDriver* driver = static_cast<FrontDisplayDriver*>(context);
    if(!driver->active || driver->phase != FrontDisplayDriverPhaseWaitCycle) return;
    led_scan_cycle_irq_enable(false);
    driver->phase = FrontDisplayDriverPhaseWaitCompare;
    led_scan_compare_irq_enable(true);
}

void front_display_driver_on_scan_compare(void* context) {
    FrontDisplayDriver* driver = static_cast<FrontDisplayDriver*>(context);
    if(!driver->active || driver->phase != FrontDisplayDriverPhaseWaitCompare) return;
    led_scan_compare_irq_enable(false);
    // Only the blank frames are preceded by a Vsync byte. This counts transfers begun, while
    // refresh_count counts those ended.
    if(driver->vsync_count < FRONT_DISPLAY_BLANK_FRAMES) {
        led_link_write_byte(LED_DRIVER_VSYNC_BYTE);
        driver->vsync_count++;
    }
    // Set before the send, as the completion may arrive before the call returns and
    // on_link_complete drops it in any other phase.
    driver->phase = FrontDisplayDriverPhaseSending;
    if(!led_link_send_async(driver->spi_buf, sizeof(driver->spi_buf))) {
        // The link refused the transfer: report it as finished so that nobody waits for it.
        finish_transfer(driver);
    }
}
