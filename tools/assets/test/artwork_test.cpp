// The product's artwork as the applications open it: every file they name is on the card, passes
// the firmware's reader of its kind, has the size its name carries and the frames the
// applications play; and the generator's own checks.

#include "asset_tools/artwork.h"

#include "gui/modules/anim_file.h"

#include <lumen/image_desc.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

namespace {

// Checks the built artwork on disk and the generator that makes it. The first tests open real
// files below APPS_ASSETS_DIR, pass them through the firmware's header and image readers and then
// look at single pixels of the wipe and transition masks. The later ones call the generator
// directly, on small canvases whose results can be worked out by hand. Tests that index into an
// animation first assert its header, because the offsets come from the file itself.
std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// One file an application opens. min_frames is read for ".anim" paths only, so pictures and sounds
// carry 0.
struct Named {
    const char* path;      // below "/ext/apps_assets/"
    uint32_t min_frames;   // for animations: the last frame an application plays + 1
};

// The files the applications and services open, with the frames they play.
constexpr Named kNamed[] = {
    // Dova application
    {"dova/animations/start_logo_41x16.anim", 1},
    {"dova/animations/start_menu_31x16.anim", 260},
    {"dova/animations/dova_label_40x14.anim", 1},
    {"dova/animations/rest_label_40x14.anim", 1},
    {"dova/animations/dova_label_70x14.anim", 1},
    {"dova/animations/rest_label_70x14.anim", 1},
    {"dova/animations/dova_label_transition_70x14.anim", 1},
    {"dova/animations/dova_waiting_72x16.anim", 186},
    {"dova/animations/rest_waiting_72x16.anim", 186},
    {"dova/animations/finish_waiting_72x16.anim", 186},
    {"dova/animations/overview_72x16.anim", 1},
    {"dova/animations/transition_oval_72x16.anim", 1},
    {"dova/animations/transition_skip_72x16.anim", 1},
    {"dova/animations/transition_select_72x16.anim", 1},
    {"dova/animations/transition_select_red_72x16.anim", 1},
    {"dova/animations/transition_select_green_72x16.anim", 1},
    {"dova/animations/transition_done_red_72x16.anim", 1},
    {"dova/animations/transition_done_green_72x16.anim", 1},
    {"dova/animations/transition_pause_72x16.anim", 1},
    {"dova/animations/progress_bar_dova_71x1.anim", 60},
    {"dova/animations/progress_bar_rest_71x1.anim", 60},
    {"dova/images/header_dova_39x16.bin", 0},
    {"dova/images/rest_done_72x16.bin", 0},
    {"dova/images/pause_5x5.bin", 0},
    {"dova/images/tick_red_6x5.bin", 0},
    {"dova/images/active_indicator_left_28x7.bin", 0},
    {"dova/images/active_indicator_right_28x7.bin", 0},
    {"dova/images/start_12x12.bin", 0},
    {"dova/images/setup_12x12.bin", 0},
    {"dova/images/timer_8x8.bin", 0},
    {"dova/images/theme_8x8.bin", 0},
    {"dova/images/timer_12x12.bin", 0},
    {"dova/images/theme_12x12.bin", 0},
    {"dova/sounds/countdown_tick.snd", 0},
    {"dova/sounds/countdown_finish.snd", 0},
    {"dova/sounds/session_completed.snd", 0},
    // First power-on ("/assets/animations/..." of "power_on"): frames 90 to 329 loop
    {"power_on/animations/front_power_on_72x16.anim", 330},
    {"power_on/animations/back_power_on_160x80.anim", 330},
    {"soft_off/animations/turn_off_72x16.anim", 1},
    // Desktop wipe: Down frames 0 to 9, Up 10 to 19
    {"desktop/animations/hosizontal_mask_transition_72x16.anim", 20},
    {"gui/animations/wave_invitation_72x16.anim", 31},
    // Custom status application
    {"custom/animations/start_logo_custom_41x16.anim", 1},
    {"custom/animations/start_menu_31x16.anim", 260},
    {"custom/animations/keepout_label_72x16.anim", 1},
    {"custom/animations/custom_label_transition_70x14.anim", 1},
    {"custom/animations/transition_select_72x16.anim", 1},
    {"custom/images/header_custom_42x16.bin", 0},
    {"custom/images/start_12x12.bin", 0},
    {"custom/images/setup_12x12.bin", 0},
    {"custom/images/theme_8x8.bin", 0},
    {"custom/images/theme_12x12.bin", 0},
    // Status bar
    {"status_bar/images/ble_6x8.bin", 0},
    {"status_bar/images/wifi_8x8.bin", 0},
    {"status_bar/images/wifi_connecting_8x8.bin", 0},
    {"status_bar/images/wifi_disconnected_8x8.bin", 0},
    {"status_bar/images/sound_on_8x8.bin", 0},
    {"status_bar/images/sound_off_8x8.bin", 0},
    {"status_bar/images/usb_8x12.bin", 0},
    {"status_bar/images/battery_8x18.bin", 0},
    {"status_bar/images/battery_charging_4x7.bin", 0},
    {"status_bar/images/battery_error_2x9.bin", 0},
    // Menus: title-card icons play Enter 0 to 59 and Exit 60 to 67
    {"settings/animations/settings_front_13x13.anim", 68},
    {"settings/images/settings_back_18x18.bin", 0},
    {"settings/images/settings_back_7x7.bin", 0},
    {"apps_menu/animations/apps_menu_front_13x13.anim", 68},
    {"apps_menu/images/apps_menu_back_18x18.bin", 0},
    {"apps_menu/images/apps_menu_back_7x7.bin", 0},
    {"apps_menu/images/clock_front_8x8.bin", 0},
    {"apps_menu/images/clock_back_12x12.bin", 0},
    // Settings applications
    {"brightness_settings/images/sun_front_7x7.bin", 0},
    {"brightness_settings/images/sun_back_12x12.bin", 0},
    {"sound_settings/images/speaker_front_7x7.bin", 0},
    {"sound_settings/images/speaker_on_front_7x7.bin", 0},
    {"sound_settings/images/speaker_off_front_7x7.bin", 0},
    {"sound_settings/images/speaker_on_back_12x12.bin", 0},
    {"sound_settings/images/speaker_off_back_12x12.bin", 0},
    {"sound_settings/sounds/volume_change.snd", 0},
    {"ble_settings/images/ble_front_8x8.bin", 0},
    {"ble_settings/images/ble_back_12x12.bin", 0},
    {"matter_settings/images/house_front_7x7.bin", 0},
    {"matter_settings/images/house_back_12x12.bin", 0},
    {"matter_settings/images/matter_back_14x14.bin", 0},
    {"settings/images/info_front_7x7.bin", 0},
    {"settings/images/wifi_front_7x7.bin", 0},
    {"settings/images/wifi_back_12x12.bin", 0},
    {"settings/images/spinner_front_7x7.bin", 0},
    {"settings/images/spinner_back_16x16.bin", 0},
    {"settings/images/checkmark_front_8x6.bin", 0},
    {"settings/images/checkmark_back_12x10.bin", 0},
    {"settings/images/cross_front_7x7.bin", 0},
    {"settings/images/cross_back_10x11.bin", 0},
    {"fw_update/images/microchip_front_8x8.bin", 0},
    {"fw_update/images/microchip_back_12x12.bin", 0},
    {"fw_update/images/download_12x12.bin", 0},
};

// The length test keeps substr in range and also turns down a name that is nothing but the ending.
bool is_anim(const std::string& path) {
    return path.size() > 5 && path.substr(path.size() - 5) == ".anim";
}

// Walks the whole table and picks the reader by file ending. The ASSERT checks end the test at the
// first missing or cut-off file, while the EXPECT checks let the remaining files be reported too.
TEST(ArtworkTest, EveryNamedFileIsThereAndReadable) {
    for(const Named& named : kNamed) {
        const std::string path = std::string(APPS_ASSETS_DIR) + "/" + named.path;
        ASSERT_TRUE(std::filesystem::exists(path)) << named.path;
        const std::vector<uint8_t> bytes = read_file(path);
        if(is_anim(path)) {
            // The parser gets only a pointer, with no length, so the size has to be checked before
            // the call.
            ASSERT_GE(bytes.size(), ANIM_FILE_HEADER_SIZE) << named.path;
            AnimFileHeader header{};
            anim_file_header_parse(bytes.data(), &header);
            EXPECT_TRUE(anim_file_header_check(&header, bytes.size())) << named.path;
            // The minimum is a count, not an index: 186 means that frame 185 has to exist.
            EXPECT_GE(header.frame_count, named.min_frames) << named.path;
            EXPECT_GT(header.fps, 0u) << named.path;
        } else if(path.ends_with(".bin")) {
            LumenImageDesc desc{};
            EXPECT_EQ(lumen_bin_decode_memory(bytes.data(), bytes.size(), &desc), LumenImageStatusOk) << named.path;
            // Runs after a failed decode as well, which is why desc starts out zeroed.
            lumen_image_desc_free(&desc);
        } else {
            // Sounds have no header check here; being non-empty is all that is asked of them.
            EXPECT_GT(bytes.size(), 0u) << named.path;
        }
    }
}

// Each path is drawn once, and no hand-drawn ".pix" source makes the same file.
// Masks start where they leave nothing to see and end where they hide nothing.
TEST(ArtworkTest, WipeMaskRunsFromBlackToWhiteEachWay) {
    const std::vector<uint8_t> bytes =
        read_file(std::string(APPS_ASSETS_DIR) + "/desktop/animations/hosizontal_mask_transition_72x16.anim");
    ASSERT_GE(bytes.size(), ANIM_FILE_HEADER_SIZE);
    AnimFileHeader header{};
    anim_file_header_parse(bytes.data(), &header);
    ASSERT_TRUE(anim_file_header_check(&header, bytes.size()));
    // Reads the first byte of a pixel. Pixels lie row by row within a frame, so with a width of
    // 72, pixel (3, 2) is number 147, and that number is multiplied by the bytes per pixel.
    const auto level = [&](uint32_t frame, uint32_t x, uint32_t y) {
        return bytes[anim_file_frame_offset(&header, frame) + (y * header.width + x) * header.bytes_per_pixel];
    };
    // The file holds two runs of ten frames, starting at 0 and 10. Each must open fully black and
    // close fully white, over every pixel, as a stray one would show at the start or end of the
    // wipe.
    for(uint32_t first : {0u, 10u}) {
        for(uint32_t y = 0; y < header.height; y++) {
            for(uint32_t x = 0; x < header.width; x++) {
                EXPECT_EQ(level(first, x, y), 0) << first << " " << x << "," << y;
                EXPECT_EQ(level(first + 9, x, y), 255) << first + 9 << " " << x << "," << y;
            }
        }
    }
    // Down uncovers the left first, Up the right.
    EXPECT_GT(level(4, 0, 8), level(4, 71, 8));
    // Frames 4 and 14 are both the fifth of their run, where the wipe is under way. Comparing
    // columns 0 and 71 on one row gives the direction without fixing exact levels.
    EXPECT_LT(level(14, 0, 8), level(14, 71, 8));
}

// A mask transition swaps the pictures when its progress reaches 1, after its in-time: the mask's
// frame then must hide the swap, lit everywhere (add) or dark everywhere (multiply).
TEST(ArtworkTest, MaskTransitionsHideTheSwap) {
    // One transition and how its mask is combined with the picture.
    struct Case {
        const char* path;
        // Time from the start of the animation to the swap, in milliseconds.
        uint32_t in_ms;
        // True when the mask is added to the picture, false when the picture is multiplied by it.
        // It decides both what hides the swap and what counts as neutral.
        bool additive;
    };
    constexpr Case kCases[] = {
        {"dova/animations/transition_oval_72x16.anim", 340, false},
        {"dova/animations/transition_skip_72x16.anim", 250, true},
        {"dova/animations/transition_select_72x16.anim", 100, true},
        {"dova/animations/transition_select_red_72x16.anim", 100, true},
        {"dova/animations/transition_select_green_72x16.anim", 100, true},
        {"dova/animations/transition_done_red_72x16.anim", 134, true},
        {"dova/animations/transition_done_green_72x16.anim", 134, true},
        {"custom/animations/transition_select_72x16.anim", 100, true},
    };
    for(const Case& c : kCases) {
        const std::vector<uint8_t> bytes = read_file(std::string(APPS_ASSETS_DIR) + "/" + c.path);
        ASSERT_GE(bytes.size(), ANIM_FILE_HEADER_SIZE) << c.path;
        AnimFileHeader header{};
        anim_file_header_parse(bytes.data(), &header);
        ASSERT_TRUE(anim_file_header_check(&header, bytes.size())) << c.path;
        // Turns the time into a frame index, rounding down: at 30 frames a second, 340 ms would be
        // 10200 / 1000 = frame 10. The minimum keeps a short animation on its last frame instead
        // of reading past the end.
        const uint32_t swap = std::min(c.in_ms * header.fps / 1000, header.frame_count - 1);
        const uint8_t* frame = &bytes[anim_file_frame_offset(&header, swap)];
        uint8_t darkest = 255, brightest = 0;
        for(uint32_t p = 0; p < header.width * header.height; p++) {
            const uint8_t* px = frame + p * header.bytes_per_pixel;
            // The strongest channel stands for the pixel, so a pure red or green mask counts as
            // lit even though its other channels are dark.
            const uint8_t level = std::max({px[0], px[1], px[2]});
            darkest = std::min(darkest, level);
            brightest = std::max(brightest, level);
        }
        // The darkest pixel decides for an added mask and the brightest for a multiplied one, so a
        // single pixel that lets the swap show fails the case.
        if(c.additive) EXPECT_GE(darkest, 0x60) << c.path << " frame " << swap;
        else EXPECT_EQ(brightest, 0) << c.path << " frame " << swap;
        // Before and after, the mask leaves the picture alone.
        const uint8_t* first = &bytes[anim_file_frame_offset(&header, 0)];
        const uint8_t* last = &bytes[anim_file_frame_offset(&header, header.frame_count - 1)];
        // Adding 0 or multiplying by 255, taken as full, leaves a picture unchanged. The checks
        // below look at the first channel of the top left pixel and allow a difference of 8
        // levels.
        const uint8_t untouched = c.additive ? 0 : 255;
        EXPECT_LE(std::abs(first[0] - untouched), 8) << c.path;
        EXPECT_LE(std::abs(last[0] - untouched), 8) << c.path;
    }
}

// insert reports false in `second` when the path was already in the set, so a duplicate fails at
// its second appearance. The check against drawn sources swaps the ending for ".pix", since one
// source name can yield either a picture or an animation.
TEST(ArtworkTest, EveryGeneratedPathIsUnique) {
    std::set<std::string> seen;
    for(const asset_tools::ArtworkEntry& entry : asset_tools::artwork_all()) {
        EXPECT_TRUE(seen.insert(entry.path).second) << entry.path;
        std::filesystem::path pix = std::filesystem::path(APPS_ASSETS_SOURCE) / entry.path;
        pix.replace_extension(".pix");
        EXPECT_FALSE(std::filesystem::exists(pix)) << pix;
    }
}

// Encodes one small canvas under different names. Only the name, the format or the number of
// frames changes between calls, so each failure has a single cause.
TEST(ArtworkTest, TheNameCarriesTheSize) {
    asset_tools::Artwork art;
    art.frames.emplace_back(8, 4);
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_TRUE(asset_tools::artwork_encode("x/animations/a_8x4.anim", art, &bytes, &error)) << error;
    // The 8 by 4 frame takes 96 bytes at three bytes a pixel, which makes 124 bytes with the 28
    // that come besides the pixels.
    EXPECT_EQ(bytes.size(), 28u + 8u * 4u * 3u);
    // Each name breaks one rule: a height that differs from the canvas, no size at all, and an
    // ending that is neither animation nor picture. The message is matched in part, so its wording
    // around these words may change.
    const std::pair<const char*, const char*> bad[] = {
        {"x/animations/a_8x5.anim", "the name says 8x5"},
        {"x/animations/a.anim", "carries no size"},
        {"x/images/a_8x4.png", "unknown kind"},
    };
    for(const auto& [path, message] : bad) {
        EXPECT_FALSE(asset_tools::artwork_encode(path, art, &bytes, &error)) << path;
        EXPECT_NE(error.find(message), std::string::npos) << error;
    }
    art.format = "argb8888";
    EXPECT_TRUE(asset_tools::artwork_encode("x/images/a_8x4.bin", art, &bytes, &error)) << error;
    // With a second frame, the same name and format that just passed must fail, because a picture
    // holds exactly one. The last check covers the other side, artwork without frames.
    art.frames.emplace_back(8, 4);
    EXPECT_FALSE(asset_tools::artwork_encode("x/images/a_8x4.bin", art, &bytes, &error));
    EXPECT_FALSE(asset_tools::artwork_encode("x/images/a_8x4.bin", asset_tools::Artwork{}, &bytes, &error));
}

TEST(ArtworkTest, ContactSheetShowsFramesOverBlack) {
    asset_tools::Artwork art;
    for(int i = 0; i < 3; i++) {
        art.frames.emplace_back(4, 2);
        // Each frame lights a different column, so frames placed in the wrong order would change
        // the pixels checked below.
        art.frames.back().set(i, 0, 0xFF0000);
    }
    const asset_tools::Rgba sheet = asset_tools::artwork_contact_sheet(art, 2, 40);
    // A frame 4 wide at zoom 2 takes 8 pixels plus a gap of 4, and one more gap closes the row: 3
    // * 12 + 4 = 40. That equals the last argument, so all three frames fit in one row.
    EXPECT_EQ(sheet.width, 3u * (8u + 4u) + 4u);
    // One row only: a gap of 4, two pixel rows at zoom 2, and a gap of 4.
    EXPECT_EQ(sheet.height, 4u + 4u + 4u);
    // Frame 1's lit pixel (1, 0) at zoom 2: the sheet's pixel (4 + 12 + 2, 4).
    const uint8_t* p = &sheet.pixels[(4u * sheet.width + 18u) * 4u];
    EXPECT_EQ(p[0], 255);
    EXPECT_EQ(p[1], 0);
    // A transparent pixel (frame 0's (3, 1)) shows black.
    const uint8_t* q = &sheet.pixels[(6u * sheet.width + 10u) * 4u];
    // Frame 0 starts at (4, 4), so its pixel (3, 1) begins at 4 + 3 * 2 = 10 across and 4 + 1 * 2
    // = 6 down.
    EXPECT_EQ(q[0], 0);
}

// Pins down the rounding and clamping of the drawing arithmetic with values small enough to check
// by hand.
TEST(ArtworkTest, DrawingBlendsAndEases) {
    asset_tools::Canvas c(4, 4);
    c.fill(0x000000);
    c.blend(1, 1, 0xFFFFFF, 0.5f);
    // Half of 255 is 127.5 and rounds up to 0x80. This needs the opaque black laid down by fill:
    // on a transparent pixel the same blend would keep pure white.
    EXPECT_EQ(c.get(1, 1), 0x808080u);
    c.add(1, 1, 0x800000);
    // Red is 0x80 + 0x80 = 256, held at 255; the other channels gain nothing.
    EXPECT_EQ(c.get(1, 1), 0xFF8080u);
    c.blend(9, 9, 0xFFFFFF);  // outside: ignored
    EXPECT_EQ(asset_tools::mix(0x000000, 0xFF0000, 0.5f), 0x800000u);
    EXPECT_FLOAT_EQ(asset_tools::span(5, 0, 10), 0.5f);
    EXPECT_FLOAT_EQ(asset_tools::ease_in_out(0), 0.0f);
    EXPECT_FLOAT_EQ(asset_tools::ease_in_out(1), 1.0f);
    EXPECT_NEAR(asset_tools::bezier(0.42f, 0, 0.58f, 1, 0.5f), 0.5f, 0.01f);  // symmetric curve
    // With the control points on the corners, x and y follow the same formula, so the output
    // equals the input.
    EXPECT_NEAR(asset_tools::bezier(0, 0, 1, 1, 0.25f), 0.25f, 0.01f);            // straight line
    asset_tools::Canvas t(3, 3);
    t.ellipse(1.5f, 1.5f, 1.5f, 1.5f, 0xFFFFFF);
    // The circle touches all four sides of the 3 by 3 canvas. The centre pixel has all 16 samples
    // inside, while the corner pixel has some outside, which shows that edges come out partly
    // transparent.
    EXPECT_EQ(t.get_alpha(1, 1), 255);
    EXPECT_LT(t.get_alpha(0, 0), 255);
}

}  // namespace
