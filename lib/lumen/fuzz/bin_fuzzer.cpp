// libFuzzer entry: decode arbitrary bytes as a ".bin" picture, then draw what was accepted on
// both kinds of display.
//
//   lumen_bin_fuzzer -max_total_time=60 [corpus folder]

#include <lumen/lumen.h>

#include <cstddef>
#include <cstdint>

namespace {

struct Stage {
    LumenDisplay* colour;
    LumenDisplay* grey;
    LumenObj* on_colour;
    LumenObj* on_grey;

    Stage() {
        lumen_init();
        colour = lumen_display_alloc(32, 16, LumenColorFormatRgb888);
        grey = lumen_display_alloc(32, 16, LumenColorFormatL8);
        on_colour = lumen_image_alloc(lumen_display_get_screen(colour));
        on_grey = lumen_image_alloc(lumen_display_get_screen(grey));
        lumen_image_set_scale(on_grey, 512, 256);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Stage stage;
    LumenImageDesc desc;
    if(lumen_bin_decode_memory(data, size, &desc) != LumenImageStatusOk) return 0;
    if(!lumen_image_desc_is_valid(&desc)) __builtin_trap();
    lumen_image_set_src_desc(stage.on_colour, &desc);
    lumen_image_set_src_desc(stage.on_grey, &desc);
    lumen_display_refresh_now(stage.colour);
    lumen_display_refresh_now(stage.grey);
    lumen_image_clear_src(stage.on_colour);
    lumen_image_clear_src(stage.on_grey);
    lumen_image_desc_free(&desc);
    return 0;
}
