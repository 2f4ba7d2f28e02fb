// /api/audio: play an application's sound, stop, and the volume.

#include "http_api_common.h"
#include "http_api_modules.h"

#include <web_server/http_response.h>

#include <audio/audio.h>
#include <teko/core/string.h>

#include <cmath>
#include <cstdio>

namespace {

// Room for 31 characters and the terminator. A longer value is not cut short: http_get_var gives a
// negative length, which play_post answers with 400.
constexpr size_t kNameBufferSize = 32;
// Four characters and the terminator, so "100" fits and so does "0100", which parses to the same
// value.
constexpr size_t kVolumeBufferSize = 5;
constexpr const char* kAssetsRoot = "/ext/assets";

bool play_post(const TekoString* path, NetConn* c, NetHttpMessage* hm, void*) {
    if(!http_path_is_empty(path)) return false;
    char app_id[kNameBufferSize];
    char file[kNameBufferSize];
    const int app_id_length = http_get_var(hm, "app_id", app_id, sizeof(app_id));
    const int file_length = http_get_var(hm, "path", file, sizeof(file));
    // Both name something inside the application's asset folder and nothing outside it.
    if(app_id_length <= 0 || file_length <= 0 || !http_api_name_is_safe(app_id, false) ||
        !http_api_name_is_safe(file, true)) {
        http_reply_error(c, 400, "Bad Request");
        return true;
    }
    // Opened only once both names have passed, so a bad request gets 400 even while the audio
    // service is missing.
    HttpApiRecord<Audio> audio(RECORD_AUDIO);
    if(!audio) {
        http_reply_unavailable(c);
        return true;
    }
    // With app_id "clock" and path "bell.wav" this gives "/ext/assets/clock/bell.wav".
    TekoString* sound = teko_string_alloc_printf("%s/%s/%s", kAssetsRoot, app_id, file);
    const bool started = audio_play_file(audio.get(), teko_string_get_cstr(sound));
    teko_string_free(sound);
    if(started) {
        http_reply_ok(c);
    } else {
        // A sound that cannot be started gets the same answer as a bad name, so the client cannot
        // tell the two apart.
        http_reply_error(c, 400, "Bad Request");
    }
    return true;
}

bool play_delete(const TekoString* path, NetConn* c, NetHttpMessage*, void*) {
    if(!http_path_is_empty(path)) return false;
    HttpApiRecord<Audio> audio(RECORD_AUDIO);
    if(!audio) {
        http_reply_unavailable(c);
        return true;
    }
    // Nothing is checked about a sound being in progress; the reply is OK either way.
    audio_stop(audio.get());
    http_reply_ok(c);
    return true;
}

bool volume_get(const TekoString* path, NetConn* c, NetHttpMessage*, void*) {
    if(!http_path_is_empty(path)) return false;
    HttpApiRecord<Audio> audio(RECORD_AUDIO);
    if(!audio) {
        http_reply_unavailable(c);
        return true;
    }
    // The volume is kept as a fraction: 53 is stored as 0.53f, just below 0.53, so round.
    const long percent = std::lround(audio_get_volume(audio.get()) * 100.0f);
    char number[24];
    std::snprintf(number, sizeof(number), "%ld", percent < 0 ? 0L : percent);
    TekoString* members = teko_string_alloc();
    // Added raw, so the volume is a JSON number and not a string.
    http_json_add_raw(members, "volume", number);
    http_reply_json_object(c, 200, members);
    teko_string_free(members);
    return true;
}

bool volume_post(const TekoString* path, NetConn* c, NetHttpMessage* hm, void*) {
    if(!http_path_is_empty(path)) return false;
    char text[kVolumeBufferSize];
    const int length = http_get_var(hm, "volume", text, sizeof(text));
    uint32_t volume = 0;
    // The sign is tested first because a negative length cast to size_t would make a huge view. An
    // empty value passes that test and is refused by the parser.
    if(length < 0 || !http_api_parse_uint(std::string_view(text, static_cast<size_t>(length)), 100, &volume)) {
        http_reply_error(c, 400, "Bad Request");
        return true;
    }
    HttpApiRecord<Audio> audio(RECORD_AUDIO);
    if(!audio) {
        http_reply_unavailable(c);
        return true;
    }
    // 53 becomes 0.53f here, and volume_get rounds it back to 53.
    audio_set_volume(audio.get(), static_cast<float>(volume) / 100.0f);
    http_reply_ok(c);
    return true;
}

constexpr HttpHandler kRows[] = {
    HTTP_API_ROW("play", "POST", play_post),
    HTTP_API_ROW("play", "DELETE", play_delete),
    HTTP_API_ROW("volume", "GET", volume_get),
    HTTP_API_ROW("volume", "POST", volume_post),
};

}  // namespace

// The extern declaration in http_api_modules.h gives this const table external linkage; without it
// the name would be local to this file.
const HttpHandlerTable http_api_audio_table = {kRows, std::size(kRows)};
HTTP_API_MODULE_ALLOC(audio)
