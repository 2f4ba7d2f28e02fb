#pragma once
// The console over TCP: each connection gets its own shell on the system registry "cli" with
// the system greeting. Plain bytes, no Telnet option negotiation.
//
// Who may open a console: clients on the device itself (127.0.0.1) always; everyone else
// through the HTTP API's access gate ("/data/access.json" of the web server): refused while the
// API is closed, allowed while it is open, and asked for the API's access key in key mode. At
// most kCliSocketMaxSessions consoles run at once; further connections are told so and closed.

#include <cstddef>
#include <cstdint>

inline constexpr size_t kCliSocketMaxSessions = 4;
// Time a client has to give the access key, and the attempts it gets.
inline constexpr uint32_t kCliSocketKeyTimeoutMs = 30000;
inline constexpr int kCliSocketKeyAttempts = 3;

// Start-up hook: listens on the board's TCP console address and logs "Started" (tag
// "CliSocketServer").
void cli_socket_on_system_start(void);

// ---- the access gate ----

typedef enum {
    CliSocketAccessAllowed = 0,
    CliSocketAccessRefused = 1,
    CliSocketAccessKeyRequired = 2,
} CliSocketAccess;

// The web server's access settings, as the HTTP API reads them.
typedef struct {
    int32_t mode;     // 0 closed, 1 open, 2 key
    char key[11];     // 4 to 10 characters in key mode
} CliSocketAccessSettings;

// Reads the web server's access file; a missing or unreadable file means a closed API.
CliSocketAccessSettings cli_socket_access_settings_load(void);
// `ipv4` in network order, or null for an IPv6 peer that is not loopback.
CliSocketAccess cli_socket_access_check(const uint8_t* ipv4, const CliSocketAccessSettings* settings);
// Equal in length and every byte, in time that does not depend on where they differ.
bool cli_socket_access_key_matches(const char* given, size_t given_length, const char* key);
