// png2anim <fps> <rgb888|l8> <out.anim> <frame.png>...: frames to the ".anim" format.

#include "asset_tools/asset_tools.h"

#include <cstdio>
#include <cstdlib>
#include <string>

// Packs a series of PNG files, in command-line order, into one animation. All frames are loaded
// into memory before encoding, so a single unreadable file stops the run with no output written.
// Bad arguments exit with 2, failed reading, encoding or writing with 1.
int main(int argc, char** argv) {
    if(argc < 5) {
        std::fprintf(stderr, "usage: png2anim <fps> <rgb888|l8> <out.anim> <frame.png>...\n");
        return 2;
    }
    char* end = nullptr;
    const unsigned long fps = std::strtoul(argv[1], &end, 10);
    const std::string format = argv[2];
    // strtoul stops at the first character that isn't a digit, so "30x" leaves `end` on the x and
    // is refused.
    if(*end != '\0' || (format != "rgb888" && format != "l8")) {
        std::fprintf(stderr, "png2anim: bad fps or format\n");
        return 2;
    }
    std::vector<asset_tools::Rgba> frames(static_cast<size_t>(argc - 4));
    std::string error;
    for(int i = 4; i < argc; i++) {
        if(!asset_tools::png_read_rgba(argv[i], &frames[static_cast<size_t>(i - 4)], &error)) {
            std::fprintf(stderr, "png2anim: %s\n", error.c_str());
            return 1;
        }
    }
    std::vector<uint8_t> bytes;
    if(!asset_tools::anim_encode(frames, static_cast<uint32_t>(fps), format == "rgb888" ? 3 : 1, &bytes, &error)) {
        std::fprintf(stderr, "png2anim: %s\n", error.c_str());
        return 1;
    }
    if(!asset_tools::write_file(argv[3], bytes)) {
        std::fprintf(stderr, "png2anim: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
