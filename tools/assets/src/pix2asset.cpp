// pix2asset <in.pix> <out.bin|out.anim>: pixel-art text to a picture or an animation.

#include "asset_tools/pix.h"

#include <cstdio>
#include <string>

// Turns one pixel-art text file into an animation or a single picture, chosen by the ending of the
// output name. Reading, encoding and writing run in turn, and nothing is written unless the first
// two succeed. Exit code 2 means wrong usage, 1 a failed step.
int main(int argc, char** argv) {
    if(argc != 3) {
        std::fprintf(stderr, "usage: pix2asset <in.pix> <out.bin|out.anim>\n");
        return 2;
    }
    const std::string out = argv[2];
    const bool anim = out.size() > 5 && out.substr(out.size() - 5) == ".anim";
    asset_tools::Pix pix;
    std::string error;
    std::vector<uint8_t> bytes;
    bool ok = asset_tools::pix_read(argv[1], &pix, &error);
    if(ok && anim) {
        // The last number is bytes per pixel: "l8" gives 1, while any other format name gives 3.
        ok = asset_tools::anim_encode(pix.frames, pix.fps, pix.format == "l8" ? 1 : 3, &bytes, &error);
    } else if(ok) {
        const uint8_t format = asset_tools::bin_format_from_name(pix.format);
        if(!format || pix.frames.size() != 1) {
            error = "a picture has one frame and a known format";
            ok = false;
        } else {
            ok = asset_tools::bin_encode(pix.frames[0], format, false, &bytes, &error);
        }
    }
    if(!ok) {
        std::fprintf(stderr, "pix2asset: %s\n", error.c_str());
        return 1;
    }
    if(!asset_tools::write_file(out, bytes)) {
        std::fprintf(stderr, "pix2asset: cannot write %s\n", out.c_str());
        return 1;
    }
    return 0;
}
