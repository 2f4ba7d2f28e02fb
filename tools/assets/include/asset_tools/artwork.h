#pragma once
// The product's procedurally drawn artwork: one function per picture or animation, listed in a
// table by the path the firmware opens it at (below "/ext/apps_assets/").

#include "asset_tools/draw.h"

#include <span>
#include <string>
#include <vector>

namespace asset_tools {

struct Artwork {
    uint32_t fps = 30;
    // ".bin" colour format name, or "rgb888" / "l8" for ".anim".
    std::string format = "rgb888";
    std::vector<Canvas> frames;
};

struct ArtworkEntry {
    const char* path;  // relative to the asset root, e.g. "dova/animations/overview_72x16.anim"
    Artwork (*make)();
};

// Every generated asset, by application.
std::span<const ArtworkEntry> artwork_dova();
std::span<const ArtworkEntry> artwork_custom();
std::span<const ArtworkEntry> artwork_system();
std::span<const ArtworkEntry> artwork_icons();
std::vector<ArtworkEntry> artwork_all();

// The file bytes of an artwork for `path` (".anim" or ".bin"); false with a reason, also when the
// frames differ from the size that the file name carries ("_<w>x<h>.").
bool artwork_encode(const std::string& path, const Artwork& art, std::vector<uint8_t>* out, std::string* error);

// A contact sheet of the frames (every frame of short animations, evenly picked ones of long
// ones), enlarged `zoom` times, for reviewing by eye.
Rgba artwork_contact_sheet(const Artwork& art, uint32_t zoom, uint32_t max_frames);

}  // namespace asset_tools
