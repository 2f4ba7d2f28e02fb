// Icons of the status bar, the settings applications and the menus. Tiny front-display icons are
// drawn pixel by pixel; back-display icons are white shapes (the theme tints menu icons).

#include "art_common.h"

#include <algorithm>

namespace asset_tools::art {

namespace {

// Draws icons in two ways: character maps, where a legend gives colours to letters and dots have
// none, and functions that paint shapes on a canvas, once for a picture or frame by frame for an
// animation. The gear, speaker and house shapes are kept apart from the icons that place them.
// kIcons pairs the drawing functions with output names, and artwork_icons hands that table to
// artwork_all. The size in a name has to equal the size the function passes, because
// artwork_encode rejects a mismatch, so resizing an icon means changing both.
constexpr uint32_t kMuted = 0x555555;

// ---- shapes shared by several icons ----

// A gear of `teeth` teeth turned by `turn` (in turns), with a hole.
void gear(Canvas& c, float cx, float cy, float r, int teeth, float turn, uint32_t colour, float alpha = 1) {
    // tooth_w is half the tooth pitch, in turns, so teeth and gaps come out nearly equal; the
    // factor 0.9 below narrows the teeth a little. With r 8.8 and 8 teeth it is 0.0625, and a
    // tooth is 8.8 * 0.0625 * 2 * pi * 0.9 = 3.1 pixels wide. The number of teeth must be above
    // zero.
    const float body = r * 0.72f, tooth_w = 0.5f / static_cast<float>(teeth);
    c.ring(cx, cy, body * 0.72f, body * 0.56f, colour, alpha);
    for(int k = 0; k < teeth; k++) {
        // The turn is added before the conversion to radians, so it rotates all teeth together; a
        // turn of 1 / teeth looks the same as none.
        const float a = (static_cast<float>(k) / static_cast<float>(teeth) + turn) * 2 * kPi;
        const float ca = std::cos(a), sa = std::sin(a);
        c.line(cx + ca * body * 0.8f, cy + sa * body * 0.8f, cx + ca * (r - 0.7f), cy + sa * (r - 0.7f),
            r * tooth_w * 2 * kPi * 0.9f, colour, alpha);
    }
}

void speaker(Canvas& c, float s, bool on, bool off_cross) {
    // Body and cone, scaled from a 12-pixel design.
    c.rect(0, static_cast<int>(std::lround(4 * s)), static_cast<int>(std::lround(3 * s)), static_cast<int>(std::lround(4 * s)), kWhite);
    c.triangle(2 * s, 4 * s, 6 * s, 0.5f * s, 6 * s, 4 * s, kWhite);
    c.triangle(2 * s, 8 * s, 6 * s, 11.5f * s, 6 * s, 8 * s, kWhite);
    // Fills the cone between the two triangles: at scale 1 it covers x 2 to 6 and y 4 to 8, from
    // the base of the upper triangle to that of the lower one.
    c.rect(static_cast<int>(std::lround(2 * s)), static_cast<int>(std::lround(4 * s)), static_cast<int>(std::lround(4 * s)),
        static_cast<int>(std::lround(4 * s)), kWhite);
    if(on) {
        // Both arcs are centred on a quarter turn, (0.08 + 0.42) / 2 = (0.1 + 0.4) / 2 = 0.25, and
        // share one centre point, so the waves stay lined up.
        c.ring(6 * s, 6 * s, 2.6f * s, 1.2f, kWhite, 1, 0.08f, 0.42f);
        c.ring(6 * s, 6 * s, 5 * s, 1.2f, kWhite, 1, 0.1f, 0.4f);
    }
    if(off_cross) {
        c.line(8 * s, 4 * s, 11.5f * s, 7.5f * s, 1.3f, kWhite);
        c.line(11.5f * s, 4 * s, 8 * s, 7.5f * s, 1.3f, kWhite);
    }
}

// ---- status bar (back display, System layer) ----

Artwork ble_status() {
    return pixels(6, 8, {"..W...", "..WW..", "W.W.W.", ".WWW..", ".WWW..", "W.W.W.", "..WW..", "..W..."}, {{'W', kWhite}});
}

Artwork wifi_status() {
    return pixels(8, 8, {"........", ".WWWWWW.", "W......W", "..WWWW..", ".W....W.", "...WW...", "...WW...", "........"},
        {{'W', kWhite}});
}

Artwork wifi_connecting() {
    // The same pixels as wifi_status with the outer arc in grey, so a change between the two does
    // not shift the picture.
    return pixels(8, 8, {"........", ".gggggg.", "g......g", "..WWWW..", ".W....W.", "...WW...", "...WW...", "........"},
        {{'W', kWhite}, {'g', kMuted}});
}

Artwork wifi_disconnected() {
    // The wifi_connecting shape all in grey, with a white 3 x 3 cross in the corner that shape
    // leaves empty (columns and rows 5 to 7).
    return pixels(8, 8, {"........", ".gggggg.", "g......g", "..gggg..", ".g....g.", "...ggW.W", "...gg.W.", ".....W.W"},
        {{'W', kWhite}, {'g', kMuted}});
}

Artwork sound_on() {
    // Columns 0 to 3 hold the same speaker as in sound_off, so the body stays in place when the
    // two are swapped; waves or cross use the columns to its right.
    return pixels(8, 8, {"...W..W.", "..WW...W", "WWWW.W.W", "WWWW.W.W", "WWWW.W.W", "WWWW.W.W", "..WW...W", "...W..W."},
        {{'W', kWhite}});
}

Artwork sound_off() {
    return pixels(8, 8, {"...W....", "..WW....", "WWWW.W.W", "WWWW..W.", "WWWW.W.W", "WWWW....", "..WW....", "...W...."},
        {{'W', kWhite}});
}

Artwork usb() {
    return pixels(8, 12,
        {"..WWWW..", "..W..W..", "..W..W..", ".WWWWWW.", ".WWWWWW.", ".WWWWWW.", ".WWWWWW.", "..WWWW..", "...WW...",
            "...WW...", "...WW...", "...WW..."},
        {{'W', kWhite}});
}

// The outline only: the status bar draws the charge bar inside (3 top, 2 bottom and sides).
Artwork battery() {
    // The inside is 6 x 15 pixels (columns 1 to 6, rows 2 to 16). The bar's margins leave it 8 - 4
    // = 4 by 18 - 5 = 13 pixels, one clear pixel away from the outline all round. Moving the
    // outline breaks that fit.
    return pixels(8, 18,
        {"..WWWW..", "WWWWWWWW", "W......W", "W......W", "W......W", "W......W", "W......W", "W......W", "W......W",
            "W......W", "W......W", "W......W", "W......W", "W......W", "W......W", "W......W", "W......W", "WWWWWWWW"},
        {{'W', kWhite}});
}

Artwork battery_charging() {
    return pixels(4, 7, {"..WW", ".WW.", "WW..", "WWWW", "..WW", ".WW.", "WW.."}, {{'W', kWhite}});
}

Artwork battery_error() {
    return pixels(2, 9, {"WW", "WW", "WW", "WW", "WW", "WW", "..", "WW", "WW"}, {{'W', kWhite}});
}

// ---- settings ----

Artwork settings_back_large() {
    // The turn of 0.0625 is half a tooth pitch (1/16 for 8 teeth), which puts gaps rather than
    // teeth on the vertical and horizontal axes.
    return picture(18, 18, "argb8888", [](Canvas& c) { gear(c, 9, 9, 8.8f, 8, 0.0625f, kWhite); });
}

// The settings title card's gear: frames 0 to 59 spin it in and let it settle (59 is the resting
// frame), 60 to 67 spin it away.
Artwork settings_front() {
    // The size settles by frame 24 while the rotation runs on to frame 50. The glint starts at
    // frame 36 and by frame 59 has moved to -6 + 23 * 1.2 = 21.6, beyond the 13-pixel canvas, so
    // the resting frame is free of it.
    return animation(13, 13, 30, 68, [](Canvas& c, int i) {
        const float t = static_cast<float>(i);
        float size = 1, turn = 0, alpha = 1;
        if(i < 60) {
            size = bezier(0.3f, 0, 0.3f, 1.4f, span(t, 0, 24));
            turn = -0.75f * (1 - ease_out(span(t, 0, 50)));
            alpha = span(t, 0, 6);
        } else {
            // Counted from the resting frame 59, so that frame 60 already moves by an eighth and
            // frame 67 reaches the end with size 0.
            const float p = span(t, 59, 67);
            size = 1 - ease_in(p);
            turn = 0.4f * ease_in(p);
        }
        // A gear this small is left out, which keeps the last frame of the exit empty.
        if(size <= 0.05f) return;
        gear(c, 6.5f, 6.5f, 5.6f * size, 8, turn + 0.0625f, kWhite, alpha);
        // A green glint on the resting gear, passing once.
        if(i >= 36 && i < 60) c.sheen(-6 + (t - 36) * 1.2f, 1.5f, 0.5f, kRest);
    });
}

Artwork spinner_front() {
    // Clockwise from the top right the ring fades from white through two greys and breaks off,
    // which gives the still picture a direction.
    return pixels(7, 7, {"..WWg..", ".W...g.", "W.....d", "W.....d", "W......", ".W...d.", "..WW..."},
        {{'W', kWhite}, {'g', 0x999999}, {'d', kMuted}});
}

Artwork spinner_back() {
    return picture(16, 16, "argb8888", [](Canvas& c) {
        for(int k = 0; k < 12; k++) {
            const float from = static_cast<float>(k) / 12;
            // Twelve arcs that touch end to end form the ring, with opacity rising from 0.15 at k
            // = 0 to 1 at k = 11. Dividing by 11 rather than 12 is what lets the last arc reach
            // full white.
            c.ring(8, 8, 6.2f, 2.2f, kWhite, 0.15f + 0.85f * static_cast<float>(k) / 11, from, from + 1.0f / 12);
        }
    });
}

Artwork checkmark_back() {
    return picture(12, 10, "argb8888", [](Canvas& c) {
        // Both strokes share the point (4.4, 8.4), so the corner of the tick has no gap; move it
        // in both lines.
        c.line(1.2f, 5.2f, 4.4f, 8.4f, 2.1f, kWhite);
        c.line(4.4f, 8.4f, 10.8f, 1.6f, 2.1f, kWhite);
    });
}

Artwork cross_back() {
    return picture(10, 11, "argb8888", [](Canvas& c) {
        // Both strokes cross at (5, 5.5), the centre of the 10 x 11 canvas.
        c.line(1.2f, 1.7f, 8.8f, 9.3f, 2.1f, kWhite);
        c.line(8.8f, 1.7f, 1.2f, 9.3f, 2.1f, kWhite);
    });
}

// ---- sound ----

Artwork speaker_off_front() {
    return pixels(7, 7, {"...W...", "..WW...", "WWWWR.R", "WWWW.R.", "WWWWR.R", "..WW...", "...W..."},
        {{'W', kWhite}, {'R', kWork}});
}

Artwork speaker_on_back() {
    return picture(12, 12, "argb8888", [](Canvas& c) { speaker(c, 1, true, false); });
}

Artwork speaker_off_back() {
    return picture(12, 12, "argb8888", [](Canvas& c) { speaker(c, 1, false, true); });
}

// ---- Bluetooth and smart home ----

Artwork ble_back() {
    return pixels(12, 12,
        {
            ".....W......",
            ".....WW.....",
            ".....W.W....",
            "..W..W..W...",
            "...W.W.W....",
            "....WWW.....",
            "....WWW.....",
            "...W.W.W....",
            "..W..W..W...",
            ".....W.W....",
            ".....WW.....",
            ".....W......",
        },
        {{'W', kWhite}});
}

Artwork house_front() {
    return pixels(7, 7, {"...W...", "..WWW..", ".WWWWW.", "WWWWWWW", ".WW.WW.", ".WWGWW.", ".WWGWW."},
        {{'W', kWhite}, {'G', kRest}});
}

void house(Canvas& c, float s) {
    c.triangle(0.2f * s, 6.2f * s, 6 * s, 0.6f * s, 11.8f * s, 6.2f * s, kWhite);
    c.rect(static_cast<int>(std::lround(1.5f * s)), static_cast<int>(std::lround(6 * s)),
        static_cast<int>(std::lround(9 * s)), static_cast<int>(std::lround(6 * s)), kWhite);
    // The door.
    for(int y = static_cast<int>(std::lround(8 * s)); y < static_cast<int>(std::lround(12 * s)); y++) {
        // Alpha 0 cuts the door out of the wall. This has to follow the wall's rectangle, which
        // would fill the hole again. At scale 1 it clears columns 5 and 6 of rows 8 to 11.
        for(int x = static_cast<int>(std::lround(5 * s)); x < static_cast<int>(std::lround(7 * s)); x++) c.set(x, y, 0, 0);
    }
}

Artwork house_back() {
    return picture(12, 12, "argb8888", [](Canvas& c) { house(c, 1); });
}

// Smart-home pairing: three linked nodes around a small house.
Artwork matter_back() {
    return picture(14, 14, "argb8888", [](Canvas& c) {
        const float pts[3][2] = {{7, 1.8f}, {1.8f, 11.6f}, {12.2f, 11.6f}};
        for(int k = 0; k < 3; k++) {
            // The modulo joins the last node back to the first and closes the triangle.
            const auto& a = pts[k];
            const auto& b = pts[(k + 1) % 3];
            c.line(a[0], a[1], b[0], b[1], 1.1f, kWhite, 0.7f);
        }
        // Drawn after the fainter links so that the solid nodes cover their ends. With radius 1.8
        // the nodes just reach the canvas edges: 1.8 - 1.8 = 0 and 12.2 + 1.8 = 14.
        for(const auto& p : pts) c.ellipse(p[0], p[1], 1.8f, 1.8f, kWhite);
        c.triangle(4.2f, 8.2f, 7, 5.2f, 9.8f, 8.2f, kWhite);
        // Starts at y 8, slightly above the roof's base at 8.2, so no seam shows between them.
        c.rect(5, 8, 4, 3, kWhite);
    });
}

// ---- firmware update ----

Artwork microchip_front() {
    return pixels(8, 8, {".G.G.G..", "WWWWWWW.", "W.....WG", "W.GGG.W.", "W.GGG.WG", "W.....W.", "WWWWWWWG", ".G.G.G.."},
        {{'W', kWhite}, {'G', kRest}});
}

Artwork microchip_back() {
    return picture(12, 12, "argb8888", [](Canvas& c) {
        c.round_rect(2, 2, 8, 8, 1.2f, kWhite);
        for(int y = 4; y < 8; y++) {
            // Clears a 4 x 4 window in the body; the 2 x 2 core drawn next leaves a one-pixel
            // clear frame around itself. The three steps work in this order alone.
            for(int x = 4; x < 8; x++) c.set(x, y, 0, 0);
        }
        c.rect(5, 5, 2, 2, kWhite);
        for(int k = 0; k < 3; k++) {
            // Gives pins at 3, 5 and 8. The outer two mirror each other on the 12-pixel side; the
            // middle one sits just off centre because an even side has no middle pixel.
            const int p = 3 + 2 * k + (k > 0 ? k - 1 : 0);
            c.rect(p, 0, 1, 2, kWhite);
            c.rect(p, 10, 1, 2, kWhite);
            c.rect(0, p, 2, 1, kWhite);
            c.rect(10, p, 2, 1, kWhite);
        }
    });
}

Artwork download() {
    return picture(12, 12, "argb8888", [](Canvas& c) {
        // The shaft ends at 7.2, inside the arrowhead that spans y 5 to 9, so the two join. The
        // tip stops one pixel above the tray.
        c.line(6, 0.8f, 6, 7.2f, 1.6f, kWhite);
        c.triangle(2.2f, 5, 9.8f, 5, 6, 9, kWhite);
        c.rect(0, 10, 12, 2, kWhite);
    });
}

// ---- applications menu and clock ----

// Four application tiles that pop in one by one (0 to 59, resting at 59) and shrink away (60 to 67).
Artwork apps_menu_front() {
    return animation(13, 13, 30, 68, [](Canvas& c, int i) {
        const float t = static_cast<float>(i);
        static const uint32_t kTiles[4] = {kWork, kRest, 0x3A92D0, kWhite};
        for(int k = 0; k < 4; k++) {
            // Odd k is the right column and k of 2 or more the lower row; 3.25 and 9.75 are the
            // quarter points of the 13-pixel canvas.
            const float x = k % 2 ? 9.75f : 3.25f, y = k / 2 ? 9.75f : 3.25f;
            float s = 1;
            // Tile k enters from frame 5k to 5k + 14, so the last one is in place at frame 29.
            // They leave in reverse: tile 3 over 59 to 64, tile 0 over 62 to 67, which makes frame
            // 67 empty.
            if(i < 60) s = bezier(0.3f, 0, 0.3f, 1.25f, span(t, static_cast<float>(k) * 5, static_cast<float>(k) * 5 + 14));
            else s = 1 - ease_in(span(t, 59 + static_cast<float>(3 - k), 64 + static_cast<float>(3 - k)));
            if(s <= 0.05f) continue;
            const float h = 2.6f * s;
            c.round_rect(x - h, y - h, 2 * h, 2 * h, 1.1f * s, kTiles[k]);
        }
    });
}

Artwork apps_menu_back_large() {
    return picture(18, 18, "argb8888", [](Canvas& c) {
        // Tiles cover 0.5 to 8 and 10 to 17.5, leaving half a pixel at the edges and a gap of 2
        // between them.
        for(int k = 0; k < 4; k++) c.round_rect(k % 2 ? 10.f : 0.5f, k / 2 ? 10.f : 0.5f, 7.5f, 7.5f, 1.8f, kWhite);
    });
}

Artwork apps_menu_back_small() {
    return pixels(7, 7, {"WWW.WWW", "WWW.WWW", "WWW.WWW", ".......", "WWW.WWW", "WWW.WWW", "WWW.WWW"}, {{'W', kWhite}});
}

Artwork clock_front() {
    return pixels(8, 8, {"..WWWW..", ".W..R.W.", "W...R..W", "W...R..W", "W...RRRW", "W......W", ".W....W.", "..WWWW.."},
        {{'W', kWhite}, {'R', kWork}});
}

Artwork clock_back() {
    return picture(12, 12, "argb8888", [](Canvas& c) {
        c.ring(6, 6, 5.2f, 1.4f, kWhite);
        c.line(6, 6, 6, 2.6f, 1.3f, kWhite);
        // The second hand drawn goes 2.6 right and 1.6 down, about 122 degrees clockwise from the
        // top, so the clock shows roughly four.
        c.line(6, 6, 8.6f, 7.6f, 1.3f, kWhite);
    });
}

// Functions that return a single picture need a ".bin" name and the animations an ".anim" name,
// since artwork_encode picks the encoder by extension and refuses a ".bin" with more than one
// frame. A new icon appears in the output list once it has a row here.
constexpr ArtworkEntry kIcons[] = {
    {"status_bar/images/ble_6x8.bin", ble_status},
    {"status_bar/images/wifi_8x8.bin", wifi_status},
    {"status_bar/images/wifi_connecting_8x8.bin", wifi_connecting},
    {"status_bar/images/wifi_disconnected_8x8.bin", wifi_disconnected},
    {"status_bar/images/sound_on_8x8.bin", sound_on},
    {"status_bar/images/sound_off_8x8.bin", sound_off},
    {"status_bar/images/usb_8x12.bin", usb},
    {"status_bar/images/battery_8x18.bin", battery},
    {"status_bar/images/battery_charging_4x7.bin", battery_charging},
    {"status_bar/images/battery_error_2x9.bin", battery_error},
    {"settings/images/settings_back_18x18.bin", settings_back_large},
    {"settings/animations/settings_front_13x13.anim", settings_front},
    {"settings/images/spinner_front_7x7.bin", spinner_front},
    {"settings/images/spinner_back_16x16.bin", spinner_back},
    {"settings/images/checkmark_back_12x10.bin", checkmark_back},
    {"settings/images/cross_back_10x11.bin", cross_back},
    {"sound_settings/images/speaker_off_front_7x7.bin", speaker_off_front},
    {"sound_settings/images/speaker_on_back_12x12.bin", speaker_on_back},
    {"sound_settings/images/speaker_off_back_12x12.bin", speaker_off_back},
    {"ble_settings/images/ble_back_12x12.bin", ble_back},
    {"matter_settings/images/house_front_7x7.bin", house_front},
    {"matter_settings/images/house_back_12x12.bin", house_back},
    {"matter_settings/images/matter_back_14x14.bin", matter_back},
    {"fw_update/images/microchip_front_8x8.bin", microchip_front},
    {"fw_update/images/microchip_back_12x12.bin", microchip_back},
    {"fw_update/images/download_12x12.bin", download},
    {"apps_menu/animations/apps_menu_front_13x13.anim", apps_menu_front},
    {"apps_menu/images/apps_menu_back_18x18.bin", apps_menu_back_large},
    {"apps_menu/images/apps_menu_back_7x7.bin", apps_menu_back_small},
    {"apps_menu/images/clock_front_8x8.bin", clock_front},
    {"apps_menu/images/clock_back_12x12.bin", clock_back},
};

}  // namespace

}  // namespace asset_tools::art

namespace asset_tools {

// The table has static storage, so the span stays valid for the whole run.
std::span<const ArtworkEntry> artwork_icons() {
    return art::kIcons;
}

}  // namespace asset_tools
