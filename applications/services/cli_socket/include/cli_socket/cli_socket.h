#pragma once
// The console over TCP: each connection gets its own shell on the system registry "cli" with
// the system greeting. Plain bytes, no Telnet option negotiation.
//
// Who may open a console: the HTTP API's access gate decides (its settings and key, read from
// the web server's access file): the device itself and the USB cable link always; others are
// refused while the API is closed, let in while it is open, and asked for its key in key mode. At
// most kCliSocketMaxSessions consoles run at once, of which one is always left for the device
// itself; further connections are told so and closed. A client at the key prompt holds no
// session (at most kCliSocketMaxSessions wait there at once), and a wrong key costs its address a
// wait that grows with each further wrong key from it; the right key is answered at once.

#include <cstddef>
#include <cstdint>

inline constexpr size_t kCliSocketMaxSessions = 4;
// Time a client has to give the access key, and the attempts it gets.
inline constexpr uint32_t kCliSocketKeyTimeoutMs = 30000;
inline constexpr int kCliSocketKeyAttempts = 3;

// Start-up hook: listens on the board's TCP console address and logs "Started" (tag
// "CliSocketServer").
void cli_socket_on_system_start(void);
