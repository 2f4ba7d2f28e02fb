// The `display` command: an image on a display's system layer, and the displays' brightness.

#include "cli_commands_i.h"

#include "back_display/back_display.h"
#include "front_display/front_display.h"
#include "gui/gui.h"
#include "storage/storage.h"
#include "teko/core/kernel.h"
#include "teko/core/record.h"

#include <lumen/image.h>

#include <cstdio>

namespace {

// Handles one `display` command line: it takes the display and the action off the front of the
// arguments, then either shows an image until the session interrupts it or passes a brightness to
// that display's service. The reading helpers consume what they parse, so the next step sees only
// the remaining text, and leftovers can be detected by checking for an empty string.
constexpr uint32_t kShowPollMs = 50;
constexpr int32_t kBrightnessMax = 100;
// Has to equal BACK_DISPLAY_BRIGHTNESS_AUTO, since it is passed on to back_display_set_brightness
// as it is.
constexpr uint8_t kBrightnessAuto = 255;

void print_usage() {
    printf("Incorect arguments\r\nUsage: display <front|back> <action> <action_args>\r\n");
    // puts adds the newline itself, so the strings end in a bare carriage return to give CR LF.
    puts("Actions:\r");
    puts("\tshow <path_file> - show image from path_file\r");
    puts("\tbrightness <0-100|auto> - set display brightness value or 'auto'\r");
}

// Writes the display only when the word is front or back; otherwise the caller's value stays as it
// was.
bool read_display(TekoString* args, GuiDisplayId* display) {
    TekoString* name = teko_string_alloc();
    bool found = args_read_string_and_trim(args, name);
    if(found && teko_string_equal_str(name, "front")) *display = GuiDisplayIdFront;
    else if(found && teko_string_equal_str(name, "back")) *display = GuiDisplayIdBack;
    else found = false;
    teko_string_free(name);
    return found;
}

void show(PipeSide* pipe, GuiDisplayId display, const char* path) {
    {
        // Scoped so that the storage record is closed before the image is made and the wait
        // begins.
        TekoRecordHolder<Storage> storage(RECORD_STORAGE);
        if(!storage_file_exists(storage.get(), path)) {
            printf("Error! File not found '%s'", path);
            return;
        }
    }
    TekoRecordHolder<Gui> gui(RECORD_GUI);
    LumenObj* image;
    bool shown;
    {
        // The lock covers both creating the image and removing it on failure, and ends before the
        // wait, so the GUI is not blocked while the image is on show.
        GuiLockGuard locked(gui.get());
        image = lumen_image_alloc(gui_layer_get_root_widget(gui_get_layer(gui.get(), GuiLayerIdSystem), display));
        shown = lumen_image_set_src_file(image, path);
        if(!shown) lumen_obj_free(image);
    }
    if(!shown) {
        printf("Error! Unable to set '%s' as image source", path);
        return;
    }
    while(!cli_is_pipe_broken_or_is_etx_next_char(pipe)) teko_delay_ms(kShowPollMs);
    // Taken again because the image leaves the widget tree here. Declared after gui, the guard
    // unlocks before the record is closed.
    GuiLockGuard locked(gui.get());
    lumen_obj_free(image);
}

// The value as a brightness: 0 to 100 (more counts as 100) or "auto".
bool parse_brightness(const TekoString* text, uint8_t* brightness) {
    if(teko_string_equal_str(text, "auto")) {
        *brightness = kBrightnessAuto;
        return true;
    }
    // Parsed on a copy, since reading consumes the text and the caller prints the whole argument
    // on failure.
    TekoString* rest = teko_string_alloc_set(text);
    int32_t value = 0;
    // The empty check comes after the read and rejects trailing text, so "50 x" fails, as does -3.
    const bool ok = args_read_int_and_trim(rest, &value) && value >= 0 && teko_string_empty(rest);
    teko_string_free(rest);
    // Both 150 and 255 become 100 here; only the word auto selects automatic.
    if(ok) *brightness = static_cast<uint8_t>(value > kBrightnessMax ? kBrightnessMax : value);
    return ok;
}

void set_brightness(GuiDisplayId display, const TekoString* args) {
    uint8_t brightness = 0;
    if(!parse_brightness(args, &brightness)) {
        printf("Error! Unable to parse '%s' as brightness value ", teko_string_get_cstr(args));
        return;
    }
    if(display == GuiDisplayIdFront) {
        TekoRecordHolder<FrontDisplaySrv> front(RECORD_FRONT_DISPLAY);
        front_display_set_brightness(front.get(), brightness);
    } else {
        TekoRecordHolder<BackDisplaySrv> back(RECORD_BACK_DISPLAY);
        back_display_set_brightness(back.get(), brightness);
    }
}

}  // namespace

void cli_command_display(PipeSide* pipe, TekoString* args, void*) {
    GuiDisplayId display = GuiDisplayIdFront;
    TekoString* action = teko_string_alloc();
    TekoString* path = teko_string_alloc();
    const bool has_action = read_display(args, &display) && args_read_string_and_trim(args, action);
    // Text left over after the path fails this test and ends in the usage message.
    if(has_action && teko_string_equal_str(action, "show") && args_read_probably_quoted_string_and_trim(args, path) &&
        teko_string_empty(args)) {
        show(pipe, display, teko_string_get_cstr(path));
    } else if(has_action && teko_string_equal_str(action, "brightness") && !teko_string_empty(args)) {
        // A missing value leads to the usage message, an unreadable one to the error in
        // set_brightness.
        set_brightness(display, args);
    } else {
        print_usage();
    }
    teko_string_free(path);
    teko_string_free(action);
}
