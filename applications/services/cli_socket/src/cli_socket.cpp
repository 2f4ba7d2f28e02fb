// The TCP console. One server thread stands in for the device's TCP/IP thread: it accepts
// connections and moves received bytes into each connection's pipe. Each connection has its
// own client thread, which checks the access gate, runs a shell and sends what the shell
// prints; work that touches the server's set of connections is handed to the server thread.

#include "cli_socket/cli_socket.h"

#include "cli/cli_args.h"
#include "cli/shell/cli_shell.h"
#include "cli_main/cli_main.h"
#include "http_api/http_api_access.h"
#include "network/net_socket.h"
#include "teko/core/check.h"
#include "teko/core/event_flag.h"
#include "teko/core/event_loop.h"
#include "teko/core/log.h"
#include "teko/core/mutex.h"
#include "teko/core/record.h"
#include "teko/core/semaphore.h"
#include "teko/core/thread.h"
#include "teko_hal/console.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

#define TAG_SERVER "CliSocketServer"
#define TAG_CLIENT "CliSocketClient"

namespace {

constexpr size_t kPipeSize = 1024;
constexpr size_t kTransferChunk = 1024;
constexpr int kBacklog = 32;
constexpr uint32_t kClientStack = 2048;
constexpr uint32_t kServerStack = 2048;
// While a connection's pipe is full the server looks again this often.
constexpr uint32_t kPausedPollMs = 20;
constexpr uint32_t kListenRetryMs = 1000;
constexpr uint32_t kSendPollMs = 100;
// An IPv6 address in text, with room to spare.
constexpr size_t kAddressTextSize = 64;
constexpr size_t kKeyLengthMax = 32;
constexpr char kTooMany[] = "Too many console sessions, try again later\r\n";
constexpr char kDenied[] = "Access denied\r\n";
constexpr char kKeyPrompt[] = "Access key: ";
// Clients at the key prompt at once; they hold no session.
constexpr size_t kMaxAtPrompt = kCliSocketMaxSessions;
// Sessions of clients that are not the device itself: one session is always left for it.
constexpr size_t kMaxRemoteSessions = kCliSocketMaxSessions - 1;
// A wrong key costs its address a wait before the answer, doubling with each failure in a row
// from there (up to the cap); the right key is answered at once and clears the count.
constexpr uint32_t kFailureDelayMs = 200;
constexpr uint32_t kFailureDelayMaxMs = 5000;
constexpr size_t kFailureAddresses = 16;

enum : uint32_t {
    CliSocketClientEventTcpTxDone = 1,
    CliSocketClientEventDisconnected = 2,
    CliSocketClientEventShellExit = 4,
};

struct CliSocketServer;

struct CliSocketClient {
    CliSocketServer* server;
    NetSocket* socket;
    char address[kAddressTextSize];
    uint16_t port;
    uint8_t ipv4[4];
    bool is_ipv4;
    TekoSemaphore* tcpip_semaphore;
    TekoEventLoop* event_loop;
    PipeSide* own_pipe;
    PipeSide* shell_pipe;
    TekoEventFlag* event_flag;
    CliRegistry* main_registry;
    CliShell* shell;
    // Server thread only.
    bool paused;
    bool gone;
};

struct CliSocketRequest {
    CliSocketClient* client;
    bool add;
};

// Wrong keys per address, the oldest entry making room for a new address.
struct KeyFailures {
    uint8_t ipv4[4];
    uint32_t count;
    uint32_t last_tick;
};

struct CliSocketServer {
    char host[kAddressTextSize];
    uint16_t port;
    NetSocket* listener;  // none while the address cannot be had; the server thread tries again
    NetSocketPoll* poll;
    TekoMutex* mutex;
    // Under the mutex. A session has at most one request waiting, so this never grows.
    std::array<CliSocketRequest, kCliSocketMaxSessions> requests;
    size_t request_count;
    std::vector<CliSocketClient*> clients;   // server thread only
    std::atomic<size_t> sessions;
    std::atomic<size_t> at_prompt;
    // Under the mutex.
    size_t remote_sessions;
    std::array<KeyFailures, kFailureAddresses> failures;
};

// ---- helpers on the sockets ----

bool send_all(CliSocketClient* client, const void* data, size_t size) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    while(size > 0) {
        size_t sent = 0;
        const NetSocketStatus status = net_socket_send(client->socket, bytes, size, &sent);
        if(status == NetSocketOk) {
            bytes += sent;
            size -= sent;
            continue;
        }
        if(status == NetSocketWouldBlock) {
            if(client->event_flag && (teko_event_flag_get(client->event_flag) & CliSocketClientEventDisconnected)) {
                return false;
            }
            net_socket_wait(client->socket, NetSocketWaitWrite, kSendPollMs);
            continue;
        }
        return false;
    }
    return true;
}

void send_text(CliSocketClient* client, const char* text) {
    send_all(client, text, std::strlen(text));
}

// ---- server thread ----

// Runs on a client thread: hands the connection to (or takes it from) the server and waits
// until the server has done so.
void server_request(CliSocketClient* client, bool add) {
    CliSocketServer* server = client->server;
    {
        TekoMutexLock lock(server->mutex);
        teko_check(server->request_count < server->requests.size());
        server->requests[server->request_count++] = {client, add};
    }
    net_socket_poll_wake(server->poll);
    teko_check(teko_semaphore_acquire(client->tcpip_semaphore, TekoWaitForever) == TekoStatusOk);
}

void handle_requests(CliSocketServer* server) {
    std::array<CliSocketRequest, kCliSocketMaxSessions> requests;
    size_t count = 0;
    {
        TekoMutexLock lock(server->mutex);
        requests = server->requests;
        count = server->request_count;
        server->request_count = 0;
    }
    for(size_t i = 0; i < count; i++) {
        const CliSocketRequest& request = requests[i];
        auto& clients = server->clients;
        if(request.add) {
            request.client->paused = false;
            request.client->gone = false;
            clients.push_back(request.client);
        } else {
            clients.erase(std::remove(clients.begin(), clients.end(), request.client), clients.end());
        }
        teko_semaphore_release(request.client->tcpip_semaphore);
    }
}

void mark_gone(CliSocketClient* client) {
    client->gone = true;
    teko_event_flag_set(client->event_flag, CliSocketClientEventDisconnected);
}

// Received bytes go into the pipe as far as it has room; the rest waits in the socket.
void receive(CliSocketClient* client) {
    const size_t room = std::min(pipe_spaces_available(client->own_pipe), kTransferChunk);
    if(room == 0) {
        client->paused = true;
        return;
    }
    uint8_t buffer[kTransferChunk];
    size_t received = 0;
    const NetSocketStatus status = net_socket_recv(client->socket, buffer, room, &received);
    if(status == NetSocketOk) {
        client->paused = false;
        pipe_send(client->own_pipe, buffer, received);
    } else if(status != NetSocketWouldBlock) {
        mark_gone(client);
    }
}

int32_t client_thread(void* context);

void free_thread_when_stopped(TekoThread* thread, TekoThreadState state, void*) {
    if(state == TekoThreadStateStopped) teko_thread_free(thread);
}

bool is_local(const CliSocketClient* client) {
    const uint8_t local[4] = {127, 0, 0, 1};
    return client->is_ipv4 && std::memcmp(client->ipv4, local, 4) == 0;
}

void refuse_busy(CliSocketClient* client) {
    TEKO_LOG_W(TAG_SERVER, "Refused %s:%d: %zu sessions run", client->address, client->port, kCliSocketMaxSessions);
    send_text(client, kTooMany);
    net_socket_free(client->socket);
    delete client;
}

// The peer's IPv4 address, also behind an IPv4-mapped IPv6 address; the IPv6 loopback is the
// device itself as well.
bool peer_ipv4(const NetAddr& peer, uint8_t ipv4[4]) {
    if(!peer.is_ip6) {
        std::memcpy(ipv4, peer.ip, 4);
        return true;
    }
    static constexpr uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    static constexpr uint8_t kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    if(std::memcmp(peer.ip, kMappedPrefix, sizeof(kMappedPrefix)) == 0) {
        std::memcpy(ipv4, peer.ip + 12, 4);
        return true;
    }
    if(std::memcmp(peer.ip, kLoopback6, sizeof(kLoopback6)) == 0) {
        const uint8_t local[4] = {127, 0, 0, 1};
        std::memcpy(ipv4, local, 4);
        return true;
    }
    return false;
}

void accept_one(CliSocketServer* server) {
    NetAddr peer{};
    NetSocketStatus status = NetSocketOk;
    NetSocket* socket = net_socket_accept_alloc(server->listener, &peer, &status);
    if(!socket) {
        if(status != NetSocketWouldBlock) TEKO_LOG_E(TAG_SERVER, "Error accepting connection: %d", status);
        return;
    }
    CliSocketClient* client = new CliSocketClient{};
    client->server = server;
    client->socket = socket;
    net_addr_format(&peer, false, client->address, sizeof(client->address));
    client->port = peer.port;
    client->is_ipv4 = peer_ipv4(peer, client->ipv4);
    TEKO_LOG_I(TAG_SERVER, "Accepted %s:%d", client->address, client->port);
    // Every client thread counts here until its gate has decided; a session slot comes after. The
    // device itself never waits at the prompt, so a crowd there does not keep it out.
    if(!is_local(client) && server->at_prompt.load() >= kMaxAtPrompt) {
        refuse_busy(client);
        return;
    }
    server->at_prompt++;
    TekoThread* thread = teko_thread_alloc_ex(TAG_CLIENT, kClientStack, client_thread, client);
    teko_thread_set_state_callback(thread, free_thread_when_stopped);
    teko_thread_start(thread);
}

NetSocket* open_listener(const char* host, uint16_t port, NetSocketStatus* status) {
    return net_socket_listen_alloc(host, port, kBacklog, status);
}

int32_t server_thread(void* context) {
    CliSocketServer* server = static_cast<CliSocketServer*>(context);
    std::vector<NetSocketPollEntry> entries;
    std::vector<CliSocketClient*> polled;
    for(;;) {
        NetSocketStatus status;
        if(!server->listener) server->listener = open_listener(server->host, server->port, &status);
        handle_requests(server);
        entries.clear();
        polled.clear();
        if(server->listener) entries.push_back({server->listener, NetSocketWaitRead, 0});
        const size_t first_client = entries.size();
        bool any_paused = false;
        for(CliSocketClient* client : server->clients) {
            if(client->gone) continue;
            if(client->paused) {
                any_paused = true;
                continue;
            }
            entries.push_back({client->socket, NetSocketWaitRead, 0});
            polled.push_back(client);
        }
        uint32_t timeout = any_paused ? kPausedPollMs : kNetSocketWaitForever;
        if(!server->listener) timeout = any_paused ? kPausedPollMs : kListenRetryMs;
        net_socket_poll_wait(server->poll, entries.data(), entries.size(), timeout);
        if(first_client > 0 && entries[0].ready) accept_one(server);
        for(size_t i = 0; i < polled.size(); i++) {
            if(entries[first_client + i].ready) receive(polled[i]);
        }
        for(CliSocketClient* client : server->clients) {
            if(client->paused && !client->gone) receive(client);
        }
    }
}

// ---- client thread ----

// Reads a line typed without echo; false when the time is up or the client went.
bool read_key(CliSocketClient* client, char* key, size_t* length, uint32_t deadline) {
    *length = 0;
    bool too_long = false;
    for(;;) {
        const uint32_t now = teko_get_tick();
        if(static_cast<int32_t>(deadline - now) <= 0) return false;
        if(net_socket_wait(client->socket, NetSocketWaitRead, std::min<uint32_t>(deadline - now, 1000)) == 0) continue;
        char c;
        size_t received = 0;
        const NetSocketStatus status = net_socket_recv(client->socket, &c, 1, &received);
        if(status == NetSocketWouldBlock) continue;
        if(status != NetSocketOk) return false;
        if(c == '\r' || c == '\n') {
            if(*length == 0 && !too_long) continue;  // the LF of a CR LF
            if(too_long) *length = kKeyLengthMax + 1;
            return true;
        }
        if(c == kCliEtx) return false;
        if(static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) continue;
        if(*length < kKeyLengthMax) key[(*length)++] = c;
        else too_long = true;
    }
}

KeyFailures* failures_of(CliSocketServer* server, const uint8_t ipv4[4]) {
    KeyFailures* oldest = &server->failures[0];
    for(KeyFailures& entry : server->failures) {
        if(entry.count > 0 && std::memcmp(entry.ipv4, ipv4, 4) == 0) return &entry;
        if(entry.count == 0 || static_cast<int32_t>(entry.last_tick - oldest->last_tick) < 0) oldest = &entry;
    }
    *oldest = KeyFailures{};
    std::memcpy(oldest->ipv4, ipv4, 4);
    return oldest;
}

// Counts a wrong key of the client's address and returns the wait it costs.
uint32_t key_failed(CliSocketClient* client) {
    TekoMutexLock lock(client->server->mutex);
    KeyFailures* entry = failures_of(client->server, client->ipv4);
    entry->count++;
    entry->last_tick = teko_get_tick();
    const uint32_t shift = std::min<uint32_t>(entry->count - 1, 5);
    return std::min(kFailureDelayMs << shift, kFailureDelayMaxMs);
}

void key_matched(CliSocketClient* client) {
    TekoMutexLock lock(client->server->mutex);
    *failures_of(client->server, client->ipv4) = KeyFailures{};
}

bool gate(CliSocketClient* client) {
    ApiAccessSettings settings = {};
    const uint8_t* ipv4 = client->is_ipv4 ? client->ipv4 : nullptr;
    // The device itself passes without reading the file (nor waiting for the card).
    settings.mode = ApiAccessDisabled;
    if(http_api_access_verdict(&settings, ipv4) != ApiAccessVerdictAllowed) http_api_access_read(&settings);
    const ApiAccessVerdict access = http_api_access_verdict(&settings, ipv4);
    if(access == ApiAccessVerdictAllowed) return true;
    if(access == ApiAccessVerdictKeyRequired) {
        const uint32_t deadline = teko_get_tick() + kCliSocketKeyTimeoutMs;
        char key[kKeyLengthMax + 1];
        size_t length = 0;
        for(int attempt = 0; attempt < kCliSocketKeyAttempts; attempt++) {
            send_text(client, kKeyPrompt);
            if(!read_key(client, key, &length, deadline)) break;
            send_text(client, "\r\n");
            if(length <= kKeyLengthMax && api_access_key_matches(&settings.key, std::string_view(key, length))) {
                std::memset(key, 0, sizeof(key));
                key_matched(client);
                return true;
            }
            teko_delay_ms(key_failed(client));
            send_text(client, kDenied);
        }
        std::memset(key, 0, sizeof(key));
    } else {
        send_text(client, kDenied);
    }
    TEKO_LOG_W(TAG_CLIENT, "Refused %s:%d", client->address, client->port);
    return false;
}

void on_shell_output(PipeSide* pipe, void* context) {
    CliSocketClient* client = static_cast<CliSocketClient*>(context);
    uint8_t buffer[kTransferChunk];
    size_t available;
    while((available = pipe_bytes_available(pipe)) > 0) {
        const size_t n = pipe_receive(pipe, buffer, std::min(available, sizeof(buffer)));
        if(!send_all(client, buffer, n)) {
            teko_event_flag_set(client->event_flag, CliSocketClientEventDisconnected);
            return;
        }
    }
    teko_event_flag_set(client->event_flag, CliSocketClientEventTcpTxDone);
}

void on_shell_exit(PipeSide* pipe, void* context) {
    // What the shell printed last goes out first.
    if(pipe_bytes_available(pipe) > 0) return;
    teko_event_flag_set(static_cast<CliSocketClient*>(context)->event_flag, CliSocketClientEventShellExit);
}

void on_event(void* flag, void* context) {
    CliSocketClient* client = static_cast<CliSocketClient*>(context);
    const uint32_t bits = teko_event_flag_wait(static_cast<TekoEventFlag*>(flag),
        CliSocketClientEventTcpTxDone | CliSocketClientEventDisconnected | CliSocketClientEventShellExit, TekoFlagWaitAny, 0);
    if(bits & TekoFlagError) return;
    if(bits & (CliSocketClientEventDisconnected | CliSocketClientEventShellExit)) {
        pipe_set_data_arrived_callback(client->own_pipe, nullptr, static_cast<TekoEventLoopEvent>(0));
        pipe_set_broken_callback(client->own_pipe, nullptr, static_cast<TekoEventLoopEvent>(0));
        teko_event_loop_stop(client->event_loop);
    }
}

void run_session(CliSocketClient* client) {
    client->event_loop = teko_event_loop_alloc();
    client->event_flag = teko_event_flag_alloc();
    client->tcpip_semaphore = teko_semaphore_alloc(1, 0);
    teko_event_loop_subscribe_event_flag(client->event_loop, client->event_flag, TekoEventLoopEventIn, on_event, client);
    PipeSideBundle bundle;
    {
        // The shell frees its side, and whichever side goes last takes the buffers with it.
        CliUntracedAllocations handed_over;
        bundle = pipe_alloc(kPipeSize, 1);
    }
    client->own_pipe = bundle.alices_side;
    client->shell_pipe = bundle.bobs_side;
    pipe_attach_to_event_loop(client->own_pipe, client->event_loop);
    pipe_set_callback_context(client->own_pipe, client);
    pipe_set_data_arrived_callback(client->own_pipe, on_shell_output, static_cast<TekoEventLoopEvent>(0));
    pipe_set_broken_callback(client->own_pipe, on_shell_exit, static_cast<TekoEventLoopEvent>(0));
    server_request(client, true);

    client->main_registry = static_cast<CliRegistry*>(teko_record_open(RECORD_CLI));
    client->shell = cli_shell_alloc(cli_main_motd, nullptr, client->shell_pipe, client->main_registry, nullptr);
    cli_shell_free_pipe_on_exit(client->shell);
    cli_shell_start(client->shell);
    TEKO_LOG_D(TAG_CLIENT, "Started for %s:%d", client->address, client->port);
    teko_event_loop_run(client->event_loop);

    TEKO_LOG_I(TAG_CLIENT, "Stopped for %s:%d", client->address, client->port);
    server_request(client, false);
    net_socket_shutdown(client->socket);
    pipe_detach_from_event_loop(client->own_pipe);
    // The shell sees a broken pipe and ends.
    pipe_free(client->own_pipe);
    cli_shell_join(client->shell);
    cli_shell_free(client->shell);
    teko_event_loop_unsubscribe(client->event_loop, client->event_flag);
    teko_semaphore_free(client->tcpip_semaphore);
    teko_event_flag_free(client->event_flag);
    teko_event_loop_free(client->event_loop);
    teko_record_close(RECORD_CLI);
}

// A session slot for a client that passed the gate; remote clients leave one for the device.
bool take_session(CliSocketClient* client, bool* remote) {
    CliSocketServer* server = client->server;
    *remote = !is_local(client);
    TekoMutexLock lock(server->mutex);
    if(server->sessions.load() >= kCliSocketMaxSessions) return false;
    if(*remote && server->remote_sessions >= kMaxRemoteSessions) return false;
    server->sessions++;
    if(*remote) server->remote_sessions++;
    return true;
}

void give_session(CliSocketServer* server, bool remote) {
    TekoMutexLock lock(server->mutex);
    server->sessions--;
    if(remote) server->remote_sessions--;
}

int32_t client_thread(void* context) {
    CliSocketClient* client = static_cast<CliSocketClient*>(context);
    CliSocketServer* server = client->server;
    const bool passed = gate(client);
    server->at_prompt--;
    bool remote = false;
    if(!passed) {
        net_socket_free(client->socket);
        delete client;
    } else if(!take_session(client, &remote)) {
        refuse_busy(client);
    } else {
        run_session(client);
        net_socket_free(client->socket);
        delete client;
        give_session(server, remote);
    }
    return 0;
}

}  // namespace

void cli_socket_on_system_start(void) {
    char host[kAddressTextSize];
    uint16_t port = 0;
    if(!teko_hal_console_tcp_listen_address(host, sizeof(host), &port)) {
        TEKO_LOG_I(TAG_SERVER, "No TCP console on this board");
        return;
    }
    // The address may be held for a moment (a previous image's socket, another program): the
    // server thread tries again rather than leave the console dead for the whole run.
    NetSocketStatus status = NetSocketOk;
    NetSocket* listener = open_listener(host, port, &status);
    if(!listener) {
        TEKO_LOG_E(TAG_SERVER, "Cannot listen on %s:%u: %s, retrying", host, port, net_socket_status_text(status));
    }
    CliUntracedAllocations permanent;
    CliSocketServer* server = new CliSocketServer();
    std::snprintf(server->host, sizeof(server->host), "%s", host);
    server->port = port;
    server->listener = listener;
    server->poll = net_socket_poll_alloc();
    server->mutex = teko_mutex_alloc(TekoMutexTypeNormal);
    TekoThread* thread = teko_thread_alloc_ex(TAG_SERVER, kServerStack, server_thread, server);
    // Sessions and their commands belong to the command line.
    teko_thread_set_appid(thread, "cli");
    teko_thread_start(thread);
    TEKO_LOG_I(TAG_SERVER, "Started");
}
