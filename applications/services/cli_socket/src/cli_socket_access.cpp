// Who may open a console over the network: the HTTP API's gate and key.

#include "cli_socket/cli_socket.h"

#include "storage/storage.h"
#include "teko/core/record.h"
#include "toolbox/json_util.h"

#include <cstring>
#include <memory>

namespace {

// The web server's private "/data/access.json".
constexpr const char kAccessFile[] = "/ext/apps_data/web_server/access.json";
constexpr size_t kAccessFileMax = 1024;
// The length is counted in bytes by strlen, both ends included: "abc" (3) fails, "s3cret" (6)
// passes.
constexpr size_t kKeyMin = 4;
constexpr size_t kKeyMax = 10;

enum : int32_t {
    kModeClosed = 0,
    kModeOpen = 1,
    kModeKey = 2,
};

bool read_file(Storage* storage, char* text, size_t capacity, size_t* length) {
    File* file = storage_file_alloc(storage);
    bool ok = false;
    // The size must stay below the capacity: a file of 1023 bytes is accepted and one of 1024 is
    // not. The read then leaves the last byte of the zeroed buffer as a terminator.
    if(storage_file_open(file, kAccessFile, FSAM_READ, FSOM_OPEN_EXISTING) && storage_file_size(file) < capacity) {
        *length = storage_file_read(file, text, capacity - 1);
        ok = true;
    }
    storage_file_free(file);
    return ok;
}

}  // namespace

// Starts from closed and returns that unchanged when the file can't be read or parsed, so a
// failure never opens the console.
CliSocketAccessSettings cli_socket_access_settings_load(void) {
    CliSocketAccessSettings settings = {kModeClosed, {}};
    std::unique_ptr<char[]> text(new char[kAccessFileMax]());
    size_t length = 0;
    {
        TekoRecordHolder<Storage> storage(RECORD_STORAGE);
        if(!read_file(storage.get(), text.get(), kAccessFileMax, &length)) return settings;
    }
    json_util_init();
    cJSON* root = json_util_parse(text.get(), length);
    if(!root) return settings;
    const cJSON* mode = cJSON_GetObjectItemCaseSensitive(root, "access_mode");
    const cJSON* key = cJSON_GetObjectItemCaseSensitive(root, "access_key");
    if(cJSON_IsNumber(mode)) settings.mode = mode->valueint;
    const size_t key_length = cJSON_IsString(key) ? std::strlen(key->valuestring) : 0;
    // The key is checked whatever the mode is, so even mode 1 ends up closed without a key of
    // valid length. The copy includes the terminator, which cli_socket_access_key_matches needs
    // for its strlen.
    if(key_length >= kKeyMin && key_length <= kKeyMax) {
        std::memcpy(settings.key, key->valuestring, key_length + 1);
    } else {
        // As the HTTP API: a bad key closes the API.
        settings.mode = kModeClosed;
    }
    cJSON_Delete(root);
    return settings;
}

CliSocketAccess cli_socket_access_check(const uint8_t* ipv4, const CliSocketAccessSettings* settings) {
    static constexpr uint8_t kLocal[4] = {127, 0, 0, 1};
    if(ipv4 && std::memcmp(ipv4, kLocal, sizeof(kLocal)) == 0) return CliSocketAccessAllowed;
    switch(settings->mode) {
    case kModeOpen:
        return CliSocketAccessAllowed;
    case kModeKey:
        return CliSocketAccessKeyRequired;
    // A number from the file outside the three modes, such as 7, lands here and is refused.
    default:
        return CliSocketAccessRefused;
    }
}

bool cli_socket_access_key_matches(const char* given, size_t given_length, const char* key) {
    const size_t key_length = std::strlen(key);
    unsigned difference = given_length == key_length ? 0u : 1u;
    // Runs over the whole input without stopping at the first mismatch, so the time taken does not
    // tell how many leading characters were right. Past the end of the key it compares with
    // key[0], which stays in bounds; the unequal lengths have already set `difference`.
    for(size_t i = 0; i < given_length; i++) {
        difference |= static_cast<unsigned>(given[i] ^ key[i < key_length ? i : 0]);
    }
    // Without the length test an empty input would match an empty key.
    return difference == 0 && key_length > 0;
}
