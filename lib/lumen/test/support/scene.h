#pragma once
// Test fixture: a started library with a clock the test moves, a log the test reads, files in
// a temporary folder, and the two display shapes of the device.

#include "png_io.h"

#include <lumen/lumen.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace lumen_test {

class LumenTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    /** Moves the clock in steps of `step` ms, running the handler after each step. */
    void advance(uint32_t ms, uint32_t step = 8);

    /** 72 x 16 RGB888 and 160 x 80 L8 displays (each made once, on first use). */
    LumenDisplay* front();
    LumenDisplay* back();

    /** Lays out, draws and flushes now. */
    void render(LumenDisplay* display);

    /** Writes a file into the test's folder and returns its path. */
    std::string write_file(const std::string& name, const std::vector<uint8_t>& bytes);

    bool logged(const std::string& text) const;

    uint32_t now_ = 1000;
    std::vector<std::string> logs_;
    int flushes_ = 0;
    LumenArea last_flush_area_{};
    std::string dir_;
    size_t live_blocks_at_start_ = 0;

private:
    static void on_flush(LumenDisplay* display, const LumenArea* area, uint8_t* pixels, void* context);

    LumenDisplay* front_ = nullptr;
    LumenDisplay* back_ = nullptr;
};

/** A ".bin" file: header then the given payload. */
std::vector<uint8_t> bin_file(uint8_t format, uint16_t width, uint16_t height, uint16_t stride,
    const std::vector<uint8_t>& payload, uint16_t flags = 0);

} // namespace lumen_test
