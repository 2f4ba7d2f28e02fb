// The pixel-art text format of the product's artwork.

#include "asset_tools/pix.h"

#include <fstream>
#include <map>
#include <sstream>

namespace asset_tools {

namespace {

// Reads pixel-art text into frames of RGBA pixels, in one pass over trimmed lines. Keyword lines
// set the size, speed and format or switch the section; any other line is a palette entry or a
// pixel row, depending on the section it falls in. The size must come before the first frame, and
// a colour before the row that uses it. The first error ends parsing with its line number, and
// pix_read puts the path in front.
std::string trim(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t\r");
    if(a == std::string::npos) return "";
    const size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

bool fail(std::string* error, int line, const std::string& what) {
    *error = "line " + std::to_string(line) + ": " + what;
    return false;
}

}  // namespace

bool pix_parse(const std::string& text, Pix* out, std::string* error) {
    *out = Pix{};
    std::map<char, uint32_t> palette;  // 0xRRGGBBAA
    std::istringstream in(text);
    std::string raw;
    int line = 0;
    bool in_palette = false;
    Rgba* frame = nullptr;
    uint32_t rows = 0;
    while(std::getline(in, raw)) {
        line++;
        const std::string l = trim(raw);
        // Comments are dropped before sections are looked at, so '#' can't begin a palette entry
        // or a pixel row.
        if(l.empty() || l[0] == '#') continue;
        if(l.rfind("size ", 0) == 0) {
            if(std::sscanf(l.c_str(), "size %ux%u", &out->width, &out->height) != 2 || !out->width || !out->height) {
                return fail(error, line, "size is <w>x<h>");
            }
        } else if(l.rfind("fps ", 0) == 0) {
            if(std::sscanf(l.c_str(), "fps %u", &out->fps) != 1) return fail(error, line, "fps is a number");
        } else if(l.rfind("format ", 0) == 0) {
            out->format = trim(l.substr(7));
        } else if(l == "palette") {
            in_palette = true;
        } else if(l == "frame") {
            if(!out->width) return fail(error, line, "size before the first frame");
            // A frame's end shows only when the next one starts, so its row count is checked here;
            // the last frame is checked after the loop.
            if(frame && rows != out->height) return fail(error, line, "frame has too few rows");
            in_palette = false;
            out->frames.push_back(Rgba{out->width, out->height, {}});
            // Taken afresh after every push_back, because growing the vector may move the frames
            // and leave an older pointer dangling.
            frame = &out->frames.back();
            rows = 0;
        } else if(in_palette) {
            // "<char> = #RRGGBB", "<char> = #RRGGBBAA" or "<char> = transparent"
            if(l.size() < 5 || l[1] != ' ' || l[2] != '=') return fail(error, line, "palette entry is '<c> = #RRGGBB'");
            const std::string value = trim(l.substr(3));
            uint32_t rgba = 0;
            if(value == "transparent") {
                rgba = 0;
            } else if(value.size() == 7 && value[0] == '#') {
                // Six digits carry no alpha, so they move up a byte and get full opacity: #102030
                // becomes 0x102030FF.
                rgba = static_cast<uint32_t>(std::stoul(value.substr(1), nullptr, 16)) << 8 | 0xFF;
            } else if(value.size() == 9 && value[0] == '#') {
                rgba = static_cast<uint32_t>(std::stoul(value.substr(1), nullptr, 16));
            } else {
                return fail(error, line, "colour is #RRGGBB, #RRGGBBAA or transparent");
            }
            palette[l[0]] = rgba;
        } else if(frame) {
            if(l.size() != out->width) return fail(error, line, "row is not " + std::to_string(out->width) + " wide");
            if(++rows > out->height) return fail(error, line, "frame has too many rows");
            for(char c : l) {
                const auto it = palette.find(c);
                if(it == palette.end()) return fail(error, line, std::string("colour '") + c + "' not in the palette");
                // Going from the highest byte down stores red, green, blue, alpha, whatever the
                // machine's byte order.
                for(int shift = 24; shift >= 0; shift -= 8) frame->pixels.push_back(static_cast<uint8_t>(it->second >> shift));
            }
        } else {
            return fail(error, line, "unknown line");
        }
    }
    if(out->frames.empty()) return fail(error, line, "no frame");
    if(rows != out->height) return fail(error, line, "frame has too few rows");
    return true;
}

// On failure `out` may hold the part parsed so far, so callers must go by the return value.
bool pix_read(const std::string& path, Pix* out, std::string* error) {
    std::ifstream file(path);
    if(!file) {
        *error = "cannot read " + path;
        return false;
    }
    std::stringstream text;
    text << file.rdbuf();
    if(!pix_parse(text.str(), out, error)) {
        *error = path + ": " + *error;
        return false;
    }
    return true;
}

}  // namespace asset_tools
