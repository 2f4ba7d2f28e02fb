// The artwork table, encoding with the size check, and contact sheets.

#include "asset_tools/artwork.h"

#include <algorithm>
#include <cstdio>

namespace asset_tools {

// Joins the artwork tables into one list, turns a drawn artwork into file bytes, and lays its
// frames out on a sheet for viewing. The list keeps the order of the tables and does not look for
// duplicate names. The encoder takes the expected size from the file name, checks all frames
// against it, then passes them to anim_encode or bin_encode by extension. The contact sheet works
// on the same Artwork but does none of these checks, so it needs at least one frame and frames of
// equal size.
std::vector<ArtworkEntry> artwork_all() {
    std::vector<ArtworkEntry> all;
    for(const auto part : {artwork_dova(), artwork_custom(), artwork_system(), artwork_icons()}) all.insert(all.end(), part.begin(), part.end());
    return all;
}

bool artwork_encode(const std::string& path, const Artwork& art, std::vector<uint8_t>* out, std::string* error) {
    // Searching from the end skips underscores in folders: "status_bar/images/ble_6x8.bin" gives
    // "_6x8.bin", so w is 6 and h is 8. The npos tests come first because the offset is added to
    // the string pointer.
    const size_t underscore = path.rfind('_');
    const size_t dot = path.rfind('.');
    unsigned w = 0, h = 0;
    if(underscore == std::string::npos || dot == std::string::npos || dot < underscore ||
        std::sscanf(path.c_str() + underscore, "_%ux%u.", &w, &h) != 2) {
        *error = "the file name carries no size";
        return false;
    }
    // The size loop below would pass an empty list.
    if(art.frames.empty()) {
        *error = "no frames";
        return false;
    }
    for(const Canvas& frame : art.frames) {
        if(static_cast<unsigned>(frame.width()) != w || static_cast<unsigned>(frame.height()) != h) {
            *error = "frames are " + std::to_string(frame.width()) + "x" + std::to_string(frame.height()) +
                     ", the name says " + std::to_string(w) + "x" + std::to_string(h);
            return false;
        }
    }
    const std::string ext = path.substr(dot);
    if(ext == ".anim") {
        std::vector<Rgba> frames;
        frames.reserve(art.frames.size());
        for(const Canvas& frame : art.frames) frames.push_back(frame.picture());
        // Here the format merely chooses between 1 and 3: back_power_on sets "l8" and passes 1.
        // Unlike for ".bin", another name is not refused.
        return anim_encode(frames, art.fps, art.format == "l8" ? 1 : 3, out, error);
    }
    if(ext == ".bin") {
        // Comes back as 0 for an unknown name, which the next test relies on.
        const uint8_t format = bin_format_from_name(art.format);
        if(!format || art.frames.size() != 1) {
            *error = "a picture has one frame and a known format";
            return false;
        }
        return bin_encode(art.frames[0].picture(), format, false, out, error);
    }
    *error = "unknown kind " + ext;
    return false;
}

Rgba artwork_contact_sheet(const Artwork& art, uint32_t zoom, uint32_t max_frames) {
    const uint32_t n = static_cast<uint32_t>(art.frames.size());
    const uint32_t shown = std::min(n, max_frames);
    const uint32_t fw = static_cast<uint32_t>(art.frames[0].width()) * zoom;
    const uint32_t fh = static_cast<uint32_t>(art.frames[0].height()) * zoom;
    constexpr uint32_t kGap = 4;
    // As many columns as fit in about 1200 pixels, but at least one: frames 72 wide at zoom 4 take
    // 288 + 4 = 292, so 4 fit.
    const uint32_t columns = std::max(1u, std::min(shown, 1200u / (fw + kGap)));
    const uint32_t rows = (shown + columns - 1) / columns;
    Rgba sheet;
    sheet.width = columns * (fw + kGap) + kGap;
    sheet.height = rows * (fh + kGap) + kGap;
    sheet.pixels.assign(static_cast<size_t>(sheet.width) * sheet.height * 4, 0);
    for(size_t i = 0; i < sheet.pixels.size(); i += 4) {
        // Dark grey keeps the gaps distinct from the frames, whose transparent parts come out
        // black.
        sheet.pixels[i] = sheet.pixels[i + 1] = sheet.pixels[i + 2] = 0x40;
        sheet.pixels[i + 3] = 255;
    }
    for(uint32_t k = 0; k < shown; k++) {
        // Spreads the picks evenly and keeps both ends: 10 out of 68 frames gives 0, 7, 14 and so
        // on to 9 * 67 / 9 = 67.
        const Canvas& frame = art.frames[shown == n ? k : static_cast<size_t>(k) * (n - 1) / (shown - 1)];
        const uint32_t ox = kGap + (k % columns) * (fw + kGap), oy = kGap + (k / columns) * (fh + kGap);
        for(uint32_t y = 0; y < fh; y++) {
            for(uint32_t x = 0; x < fw; x++) {
                const int sx = static_cast<int>(x / zoom), sy = static_cast<int>(y / zoom);
                // Transparent pixels over black, as on the displays.
                const uint32_t c = scale(frame.get(sx, sy), static_cast<float>(frame.get_alpha(sx, sy)) / 255);
                uint8_t* p = &sheet.pixels[((static_cast<size_t>(oy) + y) * sheet.width + ox + x) * 4];
                // Alpha is left at the 255 set by the fill.
                p[0] = static_cast<uint8_t>(c >> 16);
                p[1] = static_cast<uint8_t>(c >> 8);
                p[2] = static_cast<uint8_t>(c);
            }
        }
    }
    return sheet;
}

}  // namespace asset_tools
