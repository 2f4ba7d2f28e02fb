// The gamma table, the pixel order and the frame encoding, decoded by the chip chain model.

#include "front_display/front_display_driver.h"

#include "host_models/led_chain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <vector>

namespace {

// Checks the driver's tables and frame encoding without any scan or link. The gamma and pixel
// order tables are compared with known entries first, then whole frames are encoded into spi_buf
// and either compared byte by byte or fed to the chip chain model, which reports the duty of each
// LED. This deleter lets a test own a driver through DriverPtr; front_display_driver_free accepts
// it because these tests never call init, so the driver is not active.
struct DriverDeleter {
    void operator()(FrontDisplayDriver* d) const {
        front_display_driver_free(d);
    }
};
using DriverPtr = std::unique_ptr<FrontDisplayDriver, DriverDeleter>;

TEST(FrontDisplayGamma, CheckVectors) {
    struct Case {
        uint8_t brightness;
        uint16_t entry0;
        uint16_t entry255;
    };
    // 150 is clamped to 100, while 50 and 25 show the rounding down: 25 * 65535 / 100 is 16383.75
    // and becomes 16383.
    const Case cases[] = {{100, 0, 65535}, {50, 0, 32767}, {150, 0, 65535}, {0, 0, 0}, {25, 0, 16383}};
    for(const Case& c : cases) {
        uint16_t lut[256];
        front_display_gamma_lut_generate(lut, c.brightness);
        EXPECT_EQ(lut[0], c.entry0) << int{c.brightness};
        EXPECT_EQ(lut[255], c.entry255) << int{c.brightness};
        EXPECT_TRUE(std::is_sorted(lut, lut + 256));
    }
}

TEST(FrontDisplayGamma, FollowsTheCurve) {
    uint16_t lut[256];
    front_display_gamma_lut_generate(lut, 80);
    const double scale = 80 * 65535 / 100;
    // Steps of 17 hit both ends, 0 and 255. The tolerance covers the table's float arithmetic and
    // its truncation to whole numbers.
    for(int i = 0; i < 256; i += 17) EXPECT_NEAR(lut[i], scale * std::pow(i / 255.0, 1 / 0.35), 2.0) << i;
}

TEST(FrontDisplayIndex, OrderOfTheTransfers) {
    uint16_t lut[FRONT_DISPLAY_PIXELS];
    front_display_index_lut_generate(lut);
    auto at = [](int row, int column) { return row * 72 + column; };
    EXPECT_EQ(lut[0], at(15, 48));
    EXPECT_EQ(lut[1], at(15, 24));
    EXPECT_EQ(lut[2], at(15, 0));
    EXPECT_EQ(lut[3], at(14, 48));     // transfer 1: row 14
    EXPECT_EQ(lut[3 * 8], at(0, 48));  // transfer 8: row 0
    EXPECT_EQ(lut[3 * 16], at(15, 49));
    EXPECT_EQ(lut[FRONT_DISPLAY_PIXELS - 1], at(7, 23));
    // As many distinct indexes as pixels means that no pixel is sent twice.
    EXPECT_EQ(std::set<uint16_t>(lut, lut + FRONT_DISPLAY_PIXELS).size(), size_t{FRONT_DISPLAY_PIXELS});
}

TEST(FrontDisplayEncode, BlackFrameCarriesOnlyTheDataLatches) {
    DriverPtr driver(front_display_driver_alloc());
    led_driver_encode_empty_buffer(driver.get());
    // Copied, because the next encoding writes into the same spi_buf.
    std::vector<uint8_t> from_empty(driver->spi_buf, driver->spi_buf + FRONT_DISPLAY_SPI_BUF_SIZE);
    const std::vector<uint8_t> black(FRONT_DISPLAY_FRAME_SIZE, 0);
    led_driver_encode_buffer(driver.get(), black.data());
    EXPECT_EQ(std::vector<uint8_t>(driver->spi_buf, driver->spi_buf + FRONT_DISPLAY_SPI_BUF_SIZE), from_empty);
    for(size_t i = 0; i < from_empty.size(); i++) {
        EXPECT_EQ(from_empty[i], (i % FRONT_DISPLAY_TRANSFER_BYTES == FRONT_DISPLAY_TRANSFER_BYTES - 1) ? 0x02 : 0x00) << i;
    }
}

// The whole path without hardware: the encoded frame through the chip model gives every LED the
// gamma entry of its byte, at the place the board's wiring puts it.
TEST(FrontDisplayEncode, ChipsReceiveEveryPixelThroughTheGammaTable) {
    for(const uint8_t brightness : {uint8_t{100}, uint8_t{50}, uint8_t{31}}) {
        DriverPtr driver(front_display_driver_alloc());
        front_display_driver_set_brightness(driver.get(), brightness);
        std::mt19937 random(brightness);
        std::vector<uint8_t> frame(FRONT_DISPLAY_FRAME_SIZE);
        // About a quarter of the bytes are zero, so the frame mixes all-black pixels, which take
        // the encoder's shortcut, with pixels that are only partly dark. The fixed seed repeats
        // the same frame on every run.
        for(uint8_t& byte : frame) byte = static_cast<uint8_t>(random() % 4 == 0 ? 0 : random());
        led_driver_encode_buffer(driver.get(), frame.data());

        host_models::LedChain chain;
        uint8_t cfg1[LED_DRIVER_REG_MESSAGE_BYTES];
        // The same first register value that front_display_driver_send_init writes, sent ahead of
        // the pixels.
        led_driver_build_reg_message(LedDriverCmdWriteCfg1, 0x1730, 0x1730, 0x1730, cfg1);
        chain.feed(cfg1);
        chain.feed(std::span<const uint8_t>(driver->spi_buf, FRONT_DISPLAY_SPI_BUF_SIZE));
        uint16_t gamma[256];
        front_display_gamma_lut_generate(gamma, brightness);
        for(int y = 0; y < FRONT_DISPLAY_HEIGHT; y++) {
            for(int x = 0; x < FRONT_DISPLAY_WIDTH; x++) {
                const uint8_t* pixel = &frame[static_cast<size_t>((y * FRONT_DISPLAY_WIDTH + x) * 3)];
                ASSERT_EQ(chain.duty(x, y, 0), gamma[pixel[2]]) << x << "," << y;  // red
                ASSERT_EQ(chain.duty(x, y, 1), gamma[pixel[1]]) << x << "," << y;
                ASSERT_EQ(chain.duty(x, y, 2), gamma[pixel[0]]) << x << "," << y;  // blue
            }
        }
        // One latch for each transfer; the register message before them ends in a different
        // command.
        EXPECT_EQ(chain.commands(LedDriverCmdDataLatch), uint64_t{FRONT_DISPLAY_TRANSFERS});
    }
}

}  // namespace
