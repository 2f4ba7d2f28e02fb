// png2bin [--premultiplied] <format> <in.png> <out.bin>: a picture to the ".bin" image format.

#include "asset_tools/asset_tools.h"

#include <cstdio>
#include <cstring>

// Converts one PNG to the image format named on the command line. The optional flag is taken
// first, and the remaining three arguments are counted from `arg`, so their meaning doesn't shift
// with it. The flag goes to the encoder unchanged; the picture isn't altered here.
int main(int argc, char** argv) {
    bool premultiplied = false;
    int arg = 1;
    if(arg < argc && std::strcmp(argv[arg], "--premultiplied") == 0) {
        premultiplied = true;
        arg++;
    }
    if(argc - arg != 3) {
        std::fprintf(stderr, "usage: png2bin [--premultiplied] <format> <in.png> <out.bin>\nformats:");
        for(const std::string& name : asset_tools::bin_format_names()) std::fprintf(stderr, " %s", name.c_str());
        std::fprintf(stderr, "\n");
        return 2;
    }
    const uint8_t format = asset_tools::bin_format_from_name(argv[arg]);
    if(!format) {
        std::fprintf(stderr, "png2bin: unknown format %s\n", argv[arg]);
        return 2;
    }
    asset_tools::Rgba picture;
    std::string error;
    std::vector<uint8_t> bytes;
    // The encoder runs only after a successful read, and whichever step fails has left its message
    // in `error`.
    if(!asset_tools::png_read_rgba(argv[arg + 1], &picture, &error) ||
        !asset_tools::bin_encode(picture, format, premultiplied, &bytes, &error)) {
        std::fprintf(stderr, "png2bin: %s\n", error.c_str());
        return 1;
    }
    if(!asset_tools::write_file(argv[arg + 2], bytes)) {
        std::fprintf(stderr, "png2bin: cannot write %s\n", argv[arg + 2]);
        return 1;
    }
    return 0;
}
