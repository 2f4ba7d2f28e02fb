#pragma once
// The artwork's source form: a small text file that reviews well in a diff.
//
//   # comment
//   size 7x7
//   format rgb888          (".bin" colour format, or rgb888 / l8 for ".anim")
//   fps 10                 (animations)
//   palette
//   . = transparent
//   W = #FFFFFF
//   frame
//   ..WWW..
//   ...                    (one row of `width` characters per pixel row)
//
// One frame makes a ".bin" picture, several make an ".anim".

#include "asset_tools/asset_tools.h"

#include <string>
#include <vector>

namespace asset_tools {

struct Pix {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t fps = 10;
    std::string format = "argb8888";
    std::vector<Rgba> frames;
};

bool pix_parse(const std::string& text, Pix* out, std::string* error);
bool pix_read(const std::string& path, Pix* out, std::string* error);

}  // namespace asset_tools
