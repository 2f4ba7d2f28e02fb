#pragma once
// The HTTP API's access settings: the mode and the access key, kept in the web server's
// "/data/access.json". Other services that let network clients in on the same terms (the TCP
// console) read them through http_api_access_read and compare keys with
// api_access_key_matches, so there is one reading of the file and one comparison.
//
// The key is kept only as a salted SHA-256 digest, in memory and in the file ("access_key_hash",
// "access_key_salt"); a plain "access_key" written by hand is still read, and the web server
// replaces it by its digest the first time it loads the file.

#include <cstddef>
#include <cstdint>
#include <string_view>

// The file as the web server's thread names it, and as every other thread does.
#define HTTP_API_ACCESS_FILE "/data/access.json"
#define HTTP_API_ACCESS_FILE_ABSOLUTE "/ext/apps_data/web_server/access.json"

typedef enum {
    ApiAccessDisabled = 0,     // network clients are refused
    ApiAccessEnabled = 1,      // everyone passes
    ApiAccessKeyRequired = 2,  // network clients need the access key
} ApiAccessMode;

inline constexpr size_t kApiAccessKeyLengthMin = 4;
inline constexpr size_t kApiAccessKeyLengthMax = 10;
inline constexpr size_t kApiAccessSaltSize = 16;
inline constexpr size_t kApiAccessDigestSize = 32;

typedef struct {
    bool valid;
    uint8_t salt[kApiAccessSaltSize];
    uint8_t digest[kApiAccessDigestSize];
} ApiAccessKey;

typedef struct {
    ApiAccessMode mode;
    ApiAccessKey key;
} ApiAccessSettings;

// True for the three addresses of the USB network's DHCP pool (the trusted cable link): with the
// link's default address 10.0.4.20, 10.0.4.21 to 10.0.4.23. `ipv4` in network order. The USB
// network service is not built yet; when it is, this asks it (its address is a setting).
bool http_api_access_is_usb_pool(const uint8_t ipv4[4]);

// Who passes before any key is looked at: the device itself (127.0.0.1) and the USB cable link
// always; other clients as the mode says. `ipv4` in network order, null for a peer that is not
// IPv4.
typedef enum {
    ApiAccessVerdictAllowed = 0,
    ApiAccessVerdictRefused = 1,
    ApiAccessVerdictKeyRequired = 2,
} ApiAccessVerdict;
ApiAccessVerdict http_api_access_verdict(const ApiAccessSettings* settings, const uint8_t* ipv4);

// Any thread, read-only: the settings as the API's gate applies them. A missing or unreadable
// file, an unknown mode, or the key mode without a usable key give ApiAccessDisabled.
void http_api_access_read(ApiAccessSettings* settings);
// Compares a presented key with the stored one in time that does not depend on where they differ;
// false when no key is stored.
bool api_access_key_matches(const ApiAccessKey* key, std::string_view presented);
bool api_access_key_length_valid(size_t length);

// The web server's own thread ("/data" is its folder): loads the settings as above, moving a
// plain key to its digest; stores the mode; stores a new key (as its digest under a fresh salt)
// together with the mode, and on success `key` holds it. Stores return false when the file could
// not be written.
void api_access_settings_load(ApiAccessSettings* settings);
bool api_access_settings_store_mode(ApiAccessMode mode);
bool api_access_settings_store_key(std::string_view plain, ApiAccessMode mode, ApiAccessKey* key);
