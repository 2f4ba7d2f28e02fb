// Commands of the device's outputs: status_lights and audio.

#include "cli_commands_i.h"

#include "audio/audio.h"
#include "status_lights/status_lights.h"
#include "storage/storage.h"
#include "teko/core/record.h"

#include <cstdio>

namespace {

// Parses the arguments of the two output commands and passes the request to the lights or audio
// service. Both commands consume their words one at a time and then require the argument string to
// be empty, so extra words lead to the usage text. A service record is opened after parsing has
// succeeded and is held by a scoped holder.
constexpr int32_t kColorChannelMax = 255;

// One colour channel: a whole word of 0 to 255.
bool read_channel(TekoString* args, uint8_t* channel) {
    int32_t value = 0;
    // The range is checked on the 32-bit value, before narrowing: 256 cast to a byte would become
    // 0 and pass as a valid colour.
    if(!args_read_int_and_trim(args, &value) || value < 0 || value > kColorChannelMax) return false;
    *channel = static_cast<uint8_t>(value);
    return true;
}

void print_audio_usage() {
    puts("Usage:\r");
    puts("audio start <path>\r");
    puts("audio stop\r");
}

void audio_start(TekoString* path) {
    {
        // The inner block closes the storage record before the audio record is opened, so the two
        // are not held together.
        TekoRecordHolder<Storage> storage(RECORD_STORAGE);
        if(!storage_file_exists(storage.get(), teko_string_get_cstr(path))) {
            printf("File %s does not exist\r\n", teko_string_get_cstr(path));
            return;
        }
    }
    TekoRecordHolder<Audio> audio(RECORD_AUDIO);
    if(!audio_play_file(audio.get(), teko_string_get_cstr(path))) {
        printf("Failed to play file %s\r\n", teko_string_get_cstr(path));
    }
}

}  // namespace

void cli_command_status_lights(PipeSide*, TekoString* args, void*) {
    Color color = {0, 0, 0, 0xFF};
    // The short-circuit keeps the order red, green, blue and stops at the first bad word. A fourth
    // word is caught by the final check.
    if(!read_channel(args, &color.r) || !read_channel(args, &color.g) || !read_channel(args, &color.b) ||
        !teko_string_empty(args)) {
        puts("Usage:\r");
        puts("status_lights <0-255> <0-255> <0-255>\r");
        return;
    }
    TekoRecordHolder<StatusLights> lights(RECORD_STATUS_LIGHTS);
    status_lights_run_preset(lights.get(), StatusLightsPresetStaticColor, color);
}

void cli_command_audio(PipeSide*, TekoString* args, void*) {
    TekoString* command = teko_string_alloc();
    TekoString* path = teko_string_alloc();
    const bool has_command = args_read_string_and_trim(args, command);
    // The emptiness test comes after the path is read, so an unquoted path with a space fails here
    // and needs quotes.
    if(has_command && teko_string_equal_str(command, "start") &&
        args_read_probably_quoted_string_and_trim(args, path) && teko_string_empty(args)) {
        audio_start(path);
    } else if(has_command && teko_string_equal_str(command, "stop") && teko_string_empty(args)) {
        TekoRecordHolder<Audio> audio(RECORD_AUDIO);
        audio_stop(audio.get());
    } else {
        printf("Invalid command %s\r\n", teko_string_get_cstr(command));
        print_audio_usage();
    }
    teko_string_free(path);
    teko_string_free(command);
}
