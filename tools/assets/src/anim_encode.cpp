// Frames to the ".anim" format, with the header written by the firmware's own header code.

#include "asset_tools/asset_tools.h"

#include "gui/modules/anim_file.h"

namespace asset_tools {

// Validates the frames, then builds the whole file in memory: a header, followed by each frame's
// pixels in order with no padding between them. The checks come first, so a refused call leaves
// out as it was and sets only error. The header stores one width and height for the whole
// animation, so each frame must hold exactly width x height x 4 bytes in pixels for the data to
// match it.
bool anim_encode(const std::vector<Rgba>& frames, uint32_t fps, uint32_t bytes_per_pixel, std::vector<uint8_t>* out,
    std::string* error) {
    if(frames.empty()) {
        *error = "no frames";
        return false;
    }
    if(fps > ANIM_FILE_MAX_FPS || (bytes_per_pixel != 3 && bytes_per_pixel != 1)) {
        *error = "fps must be 0 to 100 and bytes per pixel 3 or 1";
        return false;
    }
    const uint32_t w = frames[0].width;
    const uint32_t h = frames[0].height;
    for(const Rgba& frame : frames) {
        if(frame.width != w || frame.height != h) {
            *error = "frames differ in size";
            return false;
        }
    }
    // The cast makes the product 64-bit. In 32 bits, 65536 x 65536 would wrap to 0 and pass the
    // limit.
    if(static_cast<uint64_t>(w) * h * bytes_per_pixel > ANIM_FILE_MAX_FRAME_BYTES || w == 0 || h == 0) {
        *error = "frame size out of range";
        return false;
    }
    const AnimFileHeader header = {
        ANIM_FILE_MAGIC, 0, fps, bytes_per_pixel, w, h, static_cast<uint32_t>(frames.size())};
    // Replaces any earlier content of out and reserves the header's bytes, so the pixels appended
    // below start right after it.
    out->assign(ANIM_FILE_HEADER_SIZE, 0);
    anim_file_header_write(&header, out->data());
    for(const Rgba& frame : frames) {
        for(size_t i = 0; i < frame.pixels.size(); i += 4) {
            const uint8_t* p = &frame.pixels[i];
            // Over black: what the displays show where nothing is drawn.
            uint8_t c[3];
            // Adding 127 rounds to nearest: 200 at alpha 128 gives 25727 / 255 = 100.
            for(int k = 0; k < 3; k++) c[k] = static_cast<uint8_t>((p[k] * p[3] + 127) / 255);
            if(bytes_per_pixel == 3) {
                // Colour bytes go out in reverse order, the third channel first.
                out->push_back(c[2]);
                out->push_back(c[1]);
                out->push_back(c[0]);
            } else {
                // The weights add up to 256, so full white stays 255 after the shift.
                out->push_back(static_cast<uint8_t>((77u * c[0] + 151u * c[1] + 28u * c[2]) >> 8));
            }
        }
    }
    return true;
}

}  // namespace asset_tools
