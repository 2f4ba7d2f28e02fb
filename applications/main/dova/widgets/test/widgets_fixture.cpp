/*
 * Builds test artwork in memory, writes it to the card and reads the result back from the front
 * display's frame buffer. SetUp creates the asset folders that put_asset later writes into.
 * Colours are passed as 0xRRGGBB, but both the generated files and the frame buffer hold them as
 * blue, green, red bytes, so the generators and front_pixel convert in opposite directions.
 */
#include "widgets_fixture.h"

#include "gui/modules/anim_file.h"
#include "storage/storage.h"

#include "teko/core/record.h"

namespace dova_widgets_test {

void WidgetsTest::SetUp() {
    ModulesTest::SetUp();
    Storage* storage = static_cast<Storage*>(teko_record_open(RECORD_STORAGE));
    // Parents are listed before their subfolders, so each folder has a place to be created in.
    for(const char* dir : {"/ext/apps_assets", DOVA_ASSETS_DIR, DOVA_ASSETS_DIR "/images", DOVA_ASSETS_DIR "/animations"}) {
        storage_simply_mkdir(storage, dir);
    }
    teko_record_close(RECORD_STORAGE);
}

void WidgetsTest::put_asset(const std::string& path, const std::vector<uint8_t>& bytes) {
    put(std::string(DOVA_ASSETS_DIR "/") + path, bytes);
}

uint32_t WidgetsTest::front_pixel(int32_t x, int32_t y) {
    const uint8_t* frame = gui_display_get_frame_buffer(gui(), GuiDisplayIdFront);
    // Rows are 72 pixels of three bytes: (36, 8) is at (8 * 72 + 36) * 3 = 1836. Coordinates are
    // not checked and must lie on the display.
    const uint8_t* p = frame + (y * 72 + x) * 3;
    return (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}

int32_t WidgetsTest::count_front(int32_t x1, int32_t x2, int32_t y, uint32_t rgb) {
    int32_t count = 0;
    for(int32_t x = x1; x <= x2; x++) count += front_pixel(x, y) == rgb;
    return count;
}

bool WidgetsTest::press(Widget* widget, InputKey key, InputType type) {
    const InputEvent event = {key, type, 0, ++sequence_};
    return widget_input(widget, &event);
}

std::vector<uint8_t> solid_anim(uint32_t fps, uint32_t width, uint32_t height, uint32_t frames,
    const std::vector<uint32_t>& colors) {
    const AnimFileHeader header = {ANIM_FILE_MAGIC, 0, fps, 3, width, height, frames};
    std::vector<uint8_t> bytes(ANIM_FILE_HEADER_SIZE);
    anim_file_header_write(&header, bytes.data());
    for(uint32_t n = 0; n < frames; n++) {
        // Colours repeat over the frames: with two, even frames take the first and odd frames the
        // second. The list must not be empty, as the remainder would divide by zero.
        const uint32_t c = colors[n % colors.size()];
        for(uint32_t i = 0; i < width * height; i++) {
            bytes.push_back(static_cast<uint8_t>(c));
            bytes.push_back(static_cast<uint8_t>(c >> 8));
            bytes.push_back(static_cast<uint8_t>(c >> 16));
        }
    }
    return bytes;
}

std::vector<uint8_t> solid_bin(uint16_t width, uint16_t height, uint32_t rgb) {
    const uint16_t stride = static_cast<uint16_t>(width * 3);
    // Sizes are stored low byte first. A width of 72 gives a stride of 216, stored as 0xD8, 0x00;
    // the stride has 16 bits, so widths above 21845 do not fit.
    std::vector<uint8_t> bytes = {0x19, 0x0F, 0, 0, static_cast<uint8_t>(width), static_cast<uint8_t>(width >> 8),
        static_cast<uint8_t>(height), static_cast<uint8_t>(height >> 8), static_cast<uint8_t>(stride),
        static_cast<uint8_t>(stride >> 8), 0, 0};
    for(uint32_t i = 0; i < uint32_t{width} * height; i++) {
        bytes.push_back(static_cast<uint8_t>(rgb));
        bytes.push_back(static_cast<uint8_t>(rgb >> 8));
        bytes.push_back(static_cast<uint8_t>(rgb >> 16));
    }
    return bytes;
}

}  // namespace dova_widgets_test
