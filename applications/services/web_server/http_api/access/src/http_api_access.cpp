/*
 * Decides which clients may use the API and keeps the access key as a salted digest. Two readers
 * fill ApiAccessSettings: http_api_access_read parses the file as plain text and writes nothing,
 * while api_access_settings_load opens it as a config and can rewrite it. Both fill the key first
 * and then call settle, which needs to know whether the key is valid before it accepts the key
 * mode. A request is judged by http_api_access_verdict, and when that asks for a key,
 * api_access_key_matches hashes the presented one with the stored salt.
 */
#include "http_api/http_api_access.h"

#include <storage/storage.h>
#include <teko/core/check.h>
#include <teko/core/log.h>
#include <teko/core/record.h>
#include <teko/core/string.h>
#include <teko_hal/random.h>
#include <toolbox/json_config.h>
#include <toolbox/json_util.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>
#include <memory>

#define TAG "HttpApi"

namespace {

// Both readers and both stores share these names. Changing one makes existing files lose that
// field, and a lost mode or key ends in ApiAccessDisabled or an invalid key.
constexpr const char* kKeyMode = "access_mode";
constexpr const char* kKeyPlain = "access_key";
constexpr const char* kKeyDigest = "access_key_hash";
constexpr const char* kKeySalt = "access_key_salt";

// SHA-256 over the salt followed by the key. Storing and comparing both come through here;
// changing the order of the two updates would make every stored digest stop matching.
void digest_of(const uint8_t salt[kApiAccessSaltSize], std::string_view key, uint8_t out[kApiAccessDigestSize]) {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    teko_check(md);
    unsigned int size = 0;
    teko_check(EVP_DigestInit_ex(md, EVP_sha256(), nullptr) == 1);
    teko_check(EVP_DigestUpdate(md, salt, kApiAccessSaltSize) == 1);
    teko_check(EVP_DigestUpdate(md, key.data(), key.size()) == 1);
    teko_check(EVP_DigestFinal_ex(md, out, &size) == 1 && size == kApiAccessDigestSize);
    EVP_MD_CTX_free(md);
}

// Draws a new salt on each call, so the same key gives a different digest each time; salt and
// digest are only usable as a pair.
void derive(std::string_view plain, ApiAccessKey* key) {
    teko_hal_random_fill_buf(key->salt, sizeof(key->salt));
    digest_of(key->salt, plain, key->digest);
    key->valid = true;
}

// Writes two lower-case digits per byte, high half first, and a terminator: 0x3f becomes "3f".
// `out` must hold 2 * size + 1 characters.
void hex_of(const uint8_t* bytes, size_t size, char* out) {
    static constexpr char kHex[] = "0123456789abcdef";
    for(size_t i = 0; i < size; i++) {
        out[2 * i] = kHex[bytes[i] >> 4];
        out[2 * i + 1] = kHex[bytes[i] & 15];
    }
    out[2 * size] = '\0';
}

// Upper case is accepted too, although hex_of writes only lower case; -1 marks anything else.
int hex_value(char c) {
    if(c >= '0' && c <= '9') return c - '0';
    if(c >= 'a' && c <= 'f') return c - 'a' + 10;
    if(c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The length must be exact: a 32-byte digest needs 64 digits. A bad digit stops the loop with
// `out` partly written, so callers must go by the result and not by the bytes.
bool bytes_of(const TekoString* hex, uint8_t* out, size_t size) {
    if(teko_string_size(hex) != 2 * size) return false;
    const char* text = teko_string_get_cstr(hex);
    for(size_t i = 0; i < size; i++) {
        const int high = hex_value(text[2 * i]);
        const int low = hex_value(text[2 * i + 1]);
        if(high < 0 || low < 0) return false;
        out[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return true;
}

void write_key(JsonConfig* config, const ApiAccessKey* key) {
    char digest[2 * kApiAccessDigestSize + 1];
    char salt[2 * kApiAccessSaltSize + 1];
    hex_of(key->digest, kApiAccessDigestSize, digest);
    hex_of(key->salt, kApiAccessSaltSize, salt);
    json_config_write_str(config, kKeyDigest, digest);
    json_config_write_str(config, kKeySalt, salt);
    // read_key prefers a plain key to the digest, so one left in the file would override the
    // digest just written.
    json_config_delete(config, kKeyPlain);
}

// The key of an open settings file: a hand-written plain key (moved to its digest), else the
// stored digest.
void read_key(JsonConfig* config, ApiAccessKey* key) {
    *key = ApiAccessKey{};
    TekoString* text = teko_string_alloc();
    if(json_config_read_str(config, kKeyPlain, text, nullptr) == JsonConfigStatusOk) {
        // A plain key of the wrong length, such as "abc", leaves the key invalid; the stored
        // digest is not tried and the file stays as it is.
        if(api_access_key_length_valid(teko_string_size(text))) {
            derive(std::string_view(teko_string_get_cstr(text), teko_string_size(text)), key);
            write_key(config, key);
        }
    } else {
        TekoString* salt = teko_string_alloc();
        // Valid only when both fields are present and both decode; a digest without its salt
        // counts as no key.
        key->valid = json_config_read_str(config, kKeyDigest, text, nullptr) == JsonConfigStatusOk &&
                     json_config_read_str(config, kKeySalt, salt, nullptr) == JsonConfigStatusOk &&
                     bytes_of(text, key->digest, kApiAccessDigestSize) && bytes_of(salt, key->salt, kApiAccessSaltSize);
        teko_string_free(salt);
    }
    teko_string_free(text);
}

// The decision shared by both readers.
void settle(int32_t mode, ApiAccessSettings* settings) {
    // Starting from disabled makes every other case refuse: an unknown mode such as 7, or mode 2
    // without a valid key. The cast below therefore only sees 1 or 2.
    settings->mode = ApiAccessDisabled;
    if(mode == ApiAccessEnabled || (mode == ApiAccessKeyRequired && settings->key.valid)) {
        settings->mode = static_cast<ApiAccessMode>(mode);
    }
}

// A missing field arrives as null, which cJSON_IsString answers with false.
bool hex_field(const cJSON* item, uint8_t* out, size_t size) {
    if(!cJSON_IsString(item)) return false;
    TekoString* text = teko_string_alloc_set_str(item->valuestring);
    const bool ok = bytes_of(text, out, size);
    teko_string_free(text);
    return ok;
}

// Settings files are small; anything larger is not ours.
constexpr size_t kFileMax = 1024;

bool read_text(const char* path, char* text, size_t capacity, size_t* length) {
    TekoRecordHolder<Storage> storage(RECORD_STORAGE);
    File* file = storage_file_alloc(storage.get());
    bool ok = false;
    // Strictly smaller, so a terminator still fits: with a capacity of 1024, a file of 1023 bytes
    // is read and one of 1024 is refused.
    if(storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING) && storage_file_size(file) < capacity) {
        *length = storage_file_read(file, text, capacity - 1);
        ok = storage_file_get_error(file) == FSE_OK;
    }
    storage_file_free(file);
    return ok;
}

// Uses the "/data" name, so it is meant for the web server's own thread.
bool file_exists() {
    TekoRecordHolder<Storage> storage(RECORD_STORAGE);
    return storage_file_exists(storage.get(), HTTP_API_ACCESS_FILE);
}

}  // namespace

bool http_api_access_is_usb_pool(const uint8_t ipv4[4]) {
    teko_check(ipv4);
    return ipv4[0] == 10 && ipv4[1] == 0 && ipv4[2] == 4 && ipv4[3] >= 21 && ipv4[3] <= 23;
}

ApiAccessVerdict http_api_access_verdict(const ApiAccessSettings* settings, const uint8_t* ipv4) {
    teko_check(settings);
    if(ipv4) {
        const bool local = ipv4[0] == 127 && ipv4[1] == 0 && ipv4[2] == 0 && ipv4[3] == 1;
        if(local || http_api_access_is_usb_pool(ipv4)) return ApiAccessVerdictAllowed;
    }
    switch(settings->mode) {
    case ApiAccessEnabled:
        return ApiAccessVerdictAllowed;
    // No key is compared here; the caller has to follow up with api_access_key_matches.
    case ApiAccessKeyRequired:
        return ApiAccessVerdictKeyRequired;
    default:
        return ApiAccessVerdictRefused;
    }
}

bool api_access_key_length_valid(size_t length) {
    return length >= kApiAccessKeyLengthMin && length <= kApiAccessKeyLengthMax;
}

void http_api_access_read(ApiAccessSettings* settings) {
    teko_check(settings);
    *settings = ApiAccessSettings{};
    // Zeroed, and one byte longer than the most read_text reads, so the text stays terminated.
    std::unique_ptr<char[]> text(new char[kFileMax]());
    size_t length = 0;
    if(!read_text(HTTP_API_ACCESS_FILE_ABSOLUTE, text.get(), kFileMax, &length)) return;
    json_util_init();
    cJSON* root = json_util_parse(text.get(), length);
    // Also true when parsing failed and `root` is null; cJSON_Delete accepts null.
    if(!cJSON_IsObject(root)) {
        cJSON_Delete(root);
        return;
    }
    const cJSON* mode = cJSON_GetObjectItemCaseSensitive(root, kKeyMode);
    const cJSON* plain = cJSON_GetObjectItemCaseSensitive(root, kKeyPlain);
    // The digest is made in memory only, with a new salt on each read. Comparing still works
    // because the salt travels with it in `settings`.
    if(cJSON_IsString(plain)) {
        const size_t size = std::strlen(plain->valuestring);
        if(api_access_key_length_valid(size)) derive(std::string_view(plain->valuestring, size), &settings->key);
    } else {
        settings->key.valid = hex_field(cJSON_GetObjectItemCaseSensitive(root, kKeyDigest), settings->key.digest,
                                  kApiAccessDigestSize) &&
                              hex_field(cJSON_GetObjectItemCaseSensitive(root, kKeySalt), settings->key.salt,
                                  kApiAccessSaltSize);
    }
    // A mode that is missing or not a number counts as disabled.
    settle(cJSON_IsNumber(mode) ? mode->valueint : ApiAccessDisabled, settings);
    cJSON_Delete(root);
}

void api_access_settings_load(ApiAccessSettings* settings) {
    teko_check(settings);
    *settings = ApiAccessSettings{};
    settings->mode = ApiAccessDisabled;
    if(!file_exists()) return;
    JsonConfig* config = json_config_alloc();
    if(json_config_open(config, HTTP_API_ACCESS_FILE) != JsonConfigStatusError) {
        const int32_t fallback = ApiAccessDisabled;
        int32_t mode = ApiAccessDisabled;
        json_config_read_int(config, kKeyMode, &mode, &fallback);
        // Must come before settle, which turns the key mode into disabled while the key is not
        // valid.
        read_key(config, &settings->key);
        settle(mode, settings);
    }
    // A failure here concerns the file only; the settings already read stay in force.
    if(json_config_free(config) == JsonConfigStatusError) TEKO_LOG_E(TAG, "Unable to update access settings");
}

// Writes just the mode field, leaving the key fields alone.
bool api_access_settings_store_mode(ApiAccessMode mode) {
    JsonConfig* config = json_config_alloc();
    bool ok = json_config_open(config, HTTP_API_ACCESS_FILE) != JsonConfigStatusError &&
              json_config_write_int(config, kKeyMode, mode) != JsonConfigStatusError;
    // The free stands first in the condition so that the config is released even when an earlier
    // step failed.
    ok = json_config_free(config) != JsonConfigStatusError && ok;
    return ok;
}

bool api_access_settings_store_key(std::string_view plain, ApiAccessMode mode, ApiAccessKey* key) {
    // The length is a precondition, not a reported error: callers test it with
    // api_access_key_length_valid first.
    teko_check(key && api_access_key_length_valid(plain.size()));
    ApiAccessKey fresh{};
    derive(plain, &fresh);
    JsonConfig* config = json_config_alloc();
    bool ok = json_config_open(config, HTTP_API_ACCESS_FILE) != JsonConfigStatusError;
    if(ok) {
        write_key(config, &fresh);
        ok = json_config_write_int(config, kKeyMode, mode) != JsonConfigStatusError;
    }
    ok = json_config_free(config) != JsonConfigStatusError && ok;
    // Copied only after the file was written, so on failure the caller keeps the key it had.
    if(ok) *key = fresh;
    return ok;
}

bool api_access_key_matches(const ApiAccessKey* key, std::string_view presented) {
    teko_check(key);
    // Without this, a zeroed salt and digest would be compared as if they were a key.
    if(!key->valid) return false;
    uint8_t digest[kApiAccessDigestSize];
    digest_of(key->salt, presented, digest);
    // CRYPTO_memcmp goes through all 32 bytes wherever the first difference is. A presented key of
    // any length can be compared, since only digests of fixed size meet here.
    return CRYPTO_memcmp(digest, key->digest, sizeof(digest)) == 0;
}
