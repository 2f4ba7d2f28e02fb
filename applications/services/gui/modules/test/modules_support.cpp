#include "gui/modules/anim_file.h"
#include "modules_fixture.h"

namespace modules_test {

std::vector<uint8_t> anim_bytes(uint32_t fps, uint32_t bpp, uint32_t width, uint32_t height, uint32_t frames) {
    const AnimFileHeader header = {ANIM_FILE_MAGIC, 0, fps, bpp, width, height, frames};
    std::vector<uint8_t> bytes(ANIM_FILE_HEADER_SIZE);
    anim_file_header_write(&header, bytes.data());
    for(uint32_t n = 0; n < frames; n++) {
        for(uint32_t y = 0; y < height; y++) {
            for(uint32_t x = 0; x < width; x++) {
                // A diagonal band that moves with the frame, over a level that names the frame (the
                // top-left pixel always shows the level).
                const bool band = x + y > 0 && (x + y + n * 3) % 12 < 3;
                for(uint32_t c = 0; c < bpp; c++) {
                    const uint32_t level = band ? 255 - 40 * c : (n + 1) * 20 + 10 * c;
                    bytes.push_back(static_cast<uint8_t>(level));
                }
            }
        }
    }
    return bytes;
}

}  // namespace modules_test
