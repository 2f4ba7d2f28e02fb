// The SSD1320 driver on the host HAL, observed through the OLED model: the initialisation bytes
// and their order, supply sequencing, frames, contrast and sleep, malformed tables.

#include "ssd1320/ssd1320.h"

#include "teko_hal/host_display_models.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

const Ssd1320 kDisplay = {&teko_hal_spi_bus_handle_display, &gpio_en_back_disp, &gpio_back_disp_dc};

// The model is shared by all tests in the process, so its command log and memory carry over from
// one test to the next.
host_models::Ssd1320Model& oled() {
    return host_display_models().oled;
}

TEST(Ssd1320, InitSendsTheTableClearsThenWakesAfterTheSupply) {
    oled().clear_commands();
    ASSERT_TRUE(ssd1320_init(&kDisplay));
    // The table's entries without their length bytes, then the two window commands of the clear,
    // then the wake. The zeros of the clear are data and do not appear here.
    const std::vector<std::vector<uint8_t>> expected = {
        {0xAE}, {0xD5, 0x22}, {0xA8, 0x4F}, {0xD3, 0x78}, {0xA2, 0x00}, {0xA1}, {0xC0}, {0xDA, 0x32}, {0x81, 0x27},
        {0xBC, 0x10}, {0xD9, 0x42}, {0xDB, 0x30}, {0xAD, 0x10}, {0xD8, 0xD5, 0xF0, 0x21},
        {0xBE, 0x00, 0x02, 0x04, 0x06, 0x09, 0x0D, 0x11, 0x15, 0x19, 0x1E, 0x24, 0x2A, 0x31, 0x38, 0x3F}, {0x20, 0x00},
        {0xA4}, {0xA6}, {0x21, 0x00, 0x4F}, {0x22, 0x00, 0x9F}, {0xAF}};
    EXPECT_EQ(oled().commands(), expected);
    const host_models::Ssd1320Status status = oled().status();
    EXPECT_TRUE(status.vcc);
    EXPECT_TRUE(status.display_on);
    EXPECT_EQ(status.early_wakes, 0u);
    EXPECT_EQ(status.contrast, 0x27);
    EXPECT_EQ(status.multiplex, 0x4F);
    EXPECT_EQ(oled().ram(), std::vector<uint8_t>(SSD1320_FRAME_SIZE, 0));
}

TEST(Ssd1320, FramesContrastAndSleep) {
    ASSERT_TRUE(ssd1320_init(&kDisplay));
    std::vector<uint8_t> frame(SSD1320_FRAME_SIZE);
    // The values wrap at 256 and neighbouring bytes differ, as do bytes one row apart (80 * 7 is
    // 48 modulo 256), so a picture shifted by a byte or a row would not match.
    for(size_t i = 0; i < frame.size(); i++) frame[i] = static_cast<uint8_t>(i * 7);
    ASSERT_TRUE(ssd1320_draw(&kDisplay, frame.data()));
    EXPECT_EQ(oled().ram(), frame);
    ASSERT_TRUE(ssd1320_set_contrast(&kDisplay, 59));
    EXPECT_EQ(oled().status().contrast, 59);
    ASSERT_TRUE(ssd1320_sleep_mode(&kDisplay, true));
    EXPECT_FALSE(oled().status().display_on);
    // The picture has one entry per pixel, 12800 in all, where the frame packs two pixels in a
    // byte.
    EXPECT_EQ(oled().picture(), std::vector<uint8_t>(160 * 80, 0));
    ASSERT_TRUE(ssd1320_sleep_mode(&kDisplay, false));
    EXPECT_TRUE(oled().status().display_on);
}

TEST(Ssd1320, PausesInTheTable) {
    // A pause of 3 ms, one contrast command and the end. If the 3 were not skipped with its pause,
    // it would be taken for the length of the next entry.
    const uint8_t table[] = {254, 3, 1, 0x81, 0x11, 255};
    ASSERT_TRUE(ssd1320_send_init_sequence(&kDisplay, table, sizeof(table)));
    EXPECT_EQ(oled().status().contrast, 0x11);
}

TEST(Ssd1320DeathTest, MalformedTablesStopTheSystem) {
    // The entry fits inside the array, so it is the length limit of 15 that stops it and not the
    // bounds check.
    const uint8_t too_long[] = {16, 0x81, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255};
    EXPECT_DEATH(ssd1320_send_init_sequence(&kDisplay, too_long, sizeof(too_long)), "teko_check failed");
    // Length 3 promises four command bytes, but only two follow.
    const uint8_t past_the_end[] = {3, 0xD8, 0xD5};
    EXPECT_DEATH(ssd1320_send_init_sequence(&kDisplay, past_the_end, sizeof(past_the_end)), "teko_check failed");
    // The single entry is valid and is sent; the check fails afterwards, when position 2 equals
    // the table size.
    const uint8_t no_end[] = {0, 0xAF};
    EXPECT_DEATH(ssd1320_send_init_sequence(&kDisplay, no_end, sizeof(no_end)), "teko_check failed");
    EXPECT_DEATH(ssd1320_draw(&kDisplay, nullptr), "teko_check failed");
}

}  // namespace
