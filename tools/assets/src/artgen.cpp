// artgen <out_dir> [--preview <png_dir>] [--only <text>]: draws the product's artwork into
// <out_dir> (laid out as "/ext/apps_assets/"); with --preview also a contact sheet per file.

#include "asset_tools/artwork.h"

#include <lumen/font.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>

namespace {

// A few front screens put together as the Dova application lays them out, to judge the pieces
// in place: start, timer (interval and infinite), waiting.
void write_screens(const std::map<std::string, asset_tools::Artwork>& made, const std::string& png) {
    // Looks up a finished artwork by its path and clamps n to the last frame. A path that was not
    // made gives nullptr, and its part is left out of the screen. The pointer refers into made, so
    // made must outlive its use.
    const auto frame = [&](const char* path, size_t n) -> const asset_tools::Canvas* {
        const auto it = made.find(path);
        if(it == made.end()) return nullptr;
        return &it->second.frames[std::min(n, it->second.frames.size() - 1)];
    };
    asset_tools::Artwork sheet;
    const auto screen = [&](std::initializer_list<std::tuple<const char*, size_t, int, int>> parts, bool timer_text) {
        asset_tools::Canvas c(72, 16);
        c.fill(0);
        // Parts are drawn in list order, so a later one covers an earlier one where they overlap.
        for(const auto& [path, n, x, y] : parts) {
            if(const asset_tools::Canvas* f = frame(path, n)) c.draw(*f, x, y);
        }
        if(timer_text) {
            c.text(&lumen_font_ark_numerals_regular_10, 43, 0, "24:59", 0xFFFFFF);
            c.text(&lumen_font_tiny_6, 43, 9, "LEFT", 0x666666);
        }
        sheet.frames.push_back(c);
    };
    // Frame 49 is the last of the logo's 50, with the word fully revealed.
    screen({{"dova/animations/start_logo_41x16.anim", 49, 0, 0}, {"dova/animations/start_menu_31x16.anim", 0, 41, 0}}, false);
    // Each menu item takes 120 idle and 10 moving frames, so frame 130 is the first idle frame of
    // the second item.
    screen({{"dova/animations/start_logo_41x16.anim", 49, 0, 0}, {"dova/animations/start_menu_31x16.anim", 130, 41, 0}}, false);
    // The 71 pixel bar is shifted left to show a partly run timer: at x = -30 its glowing right
    // end lands on column 40, at -50 on column 20.
    screen({{"dova/animations/dova_label_40x14.anim", 0, 0, 0}, {"dova/animations/progress_bar_dova_71x1.anim", 30, -30, 15}}, true);
    screen({{"dova/animations/rest_label_40x14.anim", 0, 0, 0}, {"dova/animations/progress_bar_rest_71x1.anim", 30, -50, 15}}, true);
    screen({{"dova/animations/dova_label_70x14.anim", 0, 1, 1}}, false);
    screen({{"dova/animations/rest_waiting_72x16.anim", 0, 0, 0}}, false);
    screen({{"custom/animations/start_logo_custom_41x16.anim", 49, 0, 0}, {"custom/animations/start_menu_31x16.anim", 0, 41, 0}}, false);
    asset_tools::png_write_rgba(png, asset_tools::artwork_contact_sheet(sheet, 6, 20));
}

}  // namespace

// Makes each selected artwork, encodes and writes it, and gathers previews on the way. One failing
// file is reported and counted but does not stop the rest. Exits with 2 for bad arguments, 1 if
// any file failed, otherwise 0.
int main(int argc, char** argv) {
    std::string out_dir, preview_dir, only;
    for(int i = 1; i < argc; i++) {
        if(std::strcmp(argv[i], "--preview") == 0 && i + 1 < argc) preview_dir = argv[++i];
        else if(std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) only = argv[++i];
        else if(out_dir.empty()) out_dir = argv[i];
        else out_dir.clear(), i = argc;
    }
    if(out_dir.empty()) {
        std::fprintf(stderr, "usage: artgen <out_dir> [--preview <png_dir>] [--only <text>]\n");
        return 2;
    }
    namespace fs = std::filesystem;
    int failures = 0;
    // The small pictures side by side on one sheet, for reviewing the icon set together.
    std::vector<asset_tools::Canvas> icons;
    std::map<std::string, asset_tools::Artwork> made;
    for(const asset_tools::ArtworkEntry& entry : asset_tools::artwork_all()) {
        const std::string path = entry.path;
        // The filter is a plain substring of the path, so "8x8" picks the 8x8 icons of both
        // applications.
        if(!only.empty() && path.find(only) == std::string::npos) continue;
        const asset_tools::Artwork art = entry.make();
        std::vector<uint8_t> bytes;
        std::string error;
        const fs::path target = fs::path(out_dir) / path;
        std::error_code ec;
        // The error_code overload reports a failure without throwing. The code is not read here,
        // as the write that follows decides whether the file counts as failed.
        fs::create_directories(target.parent_path(), ec);
        // The file is written only once encoding has succeeded. An empty error text is therefore
        // reported as a failed write.
        if(!asset_tools::artwork_encode(path, art, &bytes, &error) || !asset_tools::write_file(target, bytes)) {
            std::fprintf(stderr, "artgen: %s: %s\n", path.c_str(), error.empty() ? "cannot write" : error.c_str());
            failures++;
            continue;
        }
        if(!preview_dir.empty()) {
            // Small pictures are enlarged more: a 12 pixel icon 8 times, a 72 pixel screen 4
            // times.
            const uint32_t zoom = art.frames[0].width() > 100 ? 3 : art.frames[0].width() > 20 ? 4 : 8;
            fs::path png = fs::path(preview_dir) / path;
            png.replace_extension(".png");
            fs::create_directories(png.parent_path(), ec);
            asset_tools::png_write_rgba(png, asset_tools::artwork_contact_sheet(art, zoom, 40));
            // Only stills that fit a 20x20 cell join the icon sheet, so a 39x16 header stays out.
            // Equal cells keep the sheet regular whatever the icon's size.
            if(art.frames.size() == 1 && art.frames[0].width() <= 20 && art.frames[0].height() <= 20) {
                asset_tools::Canvas cell(20, 20);
                cell.fill(0x202020);
                cell.draw(art.frames[0], 0, 0);
                icons.push_back(cell);
            }
            // Kept by path for write_screens, which asks for artwork under these two folders only.
            if(path.starts_with("dova/") || path.starts_with("custom/")) made[path] = art;
        }
    }
    // Icons are collected only when previews are on, so preview_dir is set whenever this runs.
    if(!icons.empty()) {
        asset_tools::Artwork sheet;
        sheet.frames = std::move(icons);
        asset_tools::png_write_rgba(fs::path(preview_dir) / "_icons.png", asset_tools::artwork_contact_sheet(sheet, 6, 200));
    }
    // Skipped with --only, since a filtered run would leave gaps in the composed screens.
    if(!preview_dir.empty() && only.empty()) write_screens(made, fs::path(preview_dir) / "_screens.png");
    return failures ? 1 : 0;
}
