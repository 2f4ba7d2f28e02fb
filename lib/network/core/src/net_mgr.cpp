// The event manager over the host's sockets. Only this file and the plain sockets
// (net_socket.cpp) see the socket library; everything above works on NetConn buffers and events.
//
// Sockets run in reactor style: the manager waits for readiness and then reads or writes
// directly into the connection's buffers, so handlers may change those buffers freely between
// events without any operation pointing into them.

#include <network/net_mgr.h>

#include "net_asio.h"
#include "net_timer_list.h"

#include <teko/core/check.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

struct NetConnImpl {
    explicit NetConnImpl(asio::io_context& io)
        : resolver(io) {}

    NetConn conn{};
    std::optional<tcp::socket> socket;
    std::optional<tcp::acceptor> acceptor;
    tcp::resolver resolver;
    NetConnImpl* next = nullptr;
    int pending = 0;  // asynchronous operations not yet completed
    bool read_wait = false;
    bool write_wait = false;
    bool dead = false;  // closed; kept only until its pending operations complete
    uint64_t last_io_ms = 0;       // last byte read or written (accepted connections)
    uint64_t send_over_since = 0;  // when `send` went above send_high; 0 while it is not
    uint32_t reads_this_round = 0;
    bool read_deferred = false;    // its read turn is used up; armed again at the end of the round
    bool read_paused = false;      // waits for its answers to drain below send_high
    size_t recv_counted = 0;       // this connection's share of the manager's receive total
    bool peer_eof = false;
    bool shut_down = false;        // our sending side is closed; what still comes is dropped
    size_t dropped = 0;            // bytes read and dropped while draining
    uint64_t drain_since = 0;
};

namespace {

struct WakeItem {
    uint64_t id;
    std::vector<uint8_t> data;
};

uint64_t host_clock_ms(void*) {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

} // namespace

struct NetMgr {
    asio::io_context io{1};
    asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
    NetConnImpl* conns = nullptr;
    NetConnImpl* dead = nullptr;
    uint64_t next_id = 1;
    NetTimerList timers;
    NetClockFn clock = host_clock_ms;
    void* clock_context = nullptr;
    bool polling = false;
    NetLimits limits = kNetLimitsDefault;
    size_t recv_total = 0;  // receive buffers of every connection

    std::mutex wake_mutex;
    std::vector<WakeItem> wake_queue;
    std::atomic<bool> wake_posted{false};
    // Threads inside net_wakeup: the manager is not freed under them (the post may still be
    // signalling the loop after the wake-up it carries has run and led to the free).
    std::atomic<int> wakers{0};
};

namespace {

NetAddr to_addr(const tcp::endpoint& ep) {
    return net_addr_from_ip(ep.address(), ep.port());
}

NetConnImpl* conn_alloc(NetMgr* mgr, NetEventHandler fn, void* fn_data) {
    auto* ci = new NetConnImpl(mgr->io);
    NetConn* c = &ci->conn;
    c->id = mgr->next_id++;
    c->mgr = mgr;
    c->recv.align = kNetIoSize;
    c->send.align = kNetIoSize;
    c->fn = fn;
    c->fn_data = fn_data;
    c->impl = ci;
    ci->next = mgr->conns;
    mgr->conns = ci;
    return ci;
}

void unlink(NetConnImpl** head, NetConnImpl* ci) {
    for(NetConnImpl** link = head; *link; link = &(*link)->next) {
        if(*link == ci) {
            *link = ci->next;
            ci->next = nullptr;
            return;
        }
    }
}

void destroy_dead(NetMgr* mgr, NetConnImpl* ci) {
    unlink(&mgr->dead, ci);
    delete ci;
}

// Called first in every completion handler; false when the connection has gone meanwhile.
bool completion_begin(NetConnImpl* ci) {
    ci->pending--;
    if(!ci->dead) return true;
    if(ci->pending == 0) destroy_dead(ci->conn.mgr, ci);
    return false;
}

// Brings the manager's receive total up to date with the connection's buffer.
void account_recv(NetConnImpl* ci) {
    NetMgr* mgr = ci->conn.mgr;
    mgr->recv_total = mgr->recv_total - ci->recv_counted + ci->conn.recv.size;
    ci->recv_counted = ci->conn.recv.size;
}

void conn_close(NetConnImpl* ci) {
    NetConn* c = &ci->conn;
    NetMgr* mgr = c->mgr;
    net_call(c, NetEventClose, nullptr);
    mgr->recv_total -= ci->recv_counted;
    ci->recv_counted = 0;
    unlink(&mgr->conns, ci);
    error_code ignored;
    if(ci->socket) ci->socket->close(ignored);
    if(ci->acceptor) ci->acceptor->close(ignored);
    ci->resolver.cancel();
    net_iobuf_free(&c->recv);
    net_iobuf_free(&c->send);
    ci->dead = true;
    if(ci->pending == 0) {
        delete ci;
    } else {
        ci->next = mgr->dead;
        mgr->dead = ci;
    }
}

void arm_read(NetConnImpl* ci);
void arm_write(NetConnImpl* ci);

// A draining connection takes nothing more in: what still arrives (a refused body) is read into
// a scratch block and dropped, up to drain_max, so that closing does not reset the connection
// under the answer the peer has not read yet.
void drop_input(NetConnImpl* ci) {
    NetConn* c = &ci->conn;
    uint8_t scratch[kNetIoSize];
    error_code ec;
    const size_t n = ci->socket->read_some(asio::buffer(scratch), ec);
    if(ec == asio::error::would_block || ec == asio::error::try_again) {
        arm_read(ci);
        return;
    }
    if(ec || n == 0) {
        ci->peer_eof = true;
        return;
    }
    ci->dropped += n;
    if(ci->dropped < c->mgr->limits.drain_max) arm_read(ci);
}

// Room for the next read; false (and the connection closing) when the limits forbid it.
bool make_recv_room(NetConnImpl* ci) {
    NetConn* c = &ci->conn;
    if(c->recv.size - c->recv.len >= kNetIoSize) return true;
    const NetLimits& limits = c->mgr->limits;
    const size_t new_size = c->recv.size + kNetIoSize;
    if(new_size >= limits.recv_max) {
        net_error(c, "%s", kNetMaxRecvSizeError);
        return false;
    }
    // The old block lives until the copy is made: growth counts both. A connection's first block
    // is always granted (the connection limit bounds those), so that peers holding the budget
    // cannot keep a new client from being heard.
    if(limits.recv_budget && c->recv.size > 0 && c->mgr->recv_total + new_size > limits.recv_budget) {
        net_error(c, "receive budget");
        return false;
    }
    if(!net_iobuf_resize(&c->recv, new_size)) {
        net_error(c, "out of memory");
        return false;
    }
    account_recv(ci);
    return true;
}

void on_readable(NetConnImpl* ci) {
    NetConn* c = &ci->conn;
    if(c->is_closing) return;
    if(c->is_draining) {
        drop_input(ci);
        return;
    }
    if(net_send_is_over(c)) {
        ci->read_paused = true;
        return;
    }
    const uint32_t turn = c->mgr->limits.reads_per_round;
    if(turn && ci->reads_this_round >= turn) {
        ci->read_deferred = true;
        return;
    }
    ci->reads_this_round++;
    if(!make_recv_room(ci)) return;
    error_code ec;
    const size_t n = ci->socket->read_some(asio::buffer(c->recv.buf + c->recv.len, c->recv.size - c->recv.len), ec);
    if(ec == asio::error::would_block || ec == asio::error::try_again) {
        arm_read(ci);
        return;
    }
    if(ec == asio::error::eof || (!ec && n == 0)) {
        // The peer is done sending: what we still owe it goes out, then the connection closes.
        ci->peer_eof = true;
        c->is_draining = true;
        return;
    }
    if(ec) {
        net_error(c, "socket error");
        return;
    }
    ci->last_io_ms = net_mgr_now(c->mgr);
    c->recv.len += n;
    size_t count = n;
    net_call(c, NetEventRead, &count);
    // A buffer that grew for a large message goes back to the heap once it is consumed.
    if(c->recv.len == 0 && c->recv.size > kNetIoSize) net_iobuf_free(&c->recv);
    if(!ci->dead) account_recv(ci);
    arm_read(ci);
}

void arm_read(NetConnImpl* ci) {
    NetConn* c = &ci->conn;
    if(ci->read_wait || ci->dead || !ci->socket || c->is_closing || ci->peer_eof || ci->read_deferred) return;
    if(c->is_draining && ci->dropped >= c->mgr->limits.drain_max) return;
    ci->read_wait = true;
    ci->pending++;
    ci->socket->async_wait(tcp::socket::wait_read, [ci](const error_code& ec) {
        if(!completion_begin(ci)) return;
        ci->read_wait = false;
        if(ec) {
            if(ec != asio::error::operation_aborted) net_error(&ci->conn, "socket error");
            return;
        }
        on_readable(ci);
    });
}

void flush(NetConnImpl* ci) {
    NetConn* c = &ci->conn;
    if(ci->write_wait || ci->dead || !ci->socket || c->is_connecting || c->is_closing || c->send.len == 0) return;
    error_code ec;
    const size_t n = ci->socket->write_some(asio::buffer(c->send.buf, c->send.len), ec);
    if(ec == asio::error::would_block || ec == asio::error::try_again) {
        arm_write(ci);
        return;
    }
    if(ec) {
        net_error(c, "socket error");
        return;
    }
    net_iobuf_del(&c->send, 0, n);
    if(n > 0) ci->last_io_ms = net_mgr_now(c->mgr);
    size_t count = n;
    net_call(c, NetEventWrite, &count);
    if(ci->read_paused && !net_send_is_over(c)) {
        ci->read_paused = false;
        arm_read(ci);
    }
    if(c->send.len > 0) {
        arm_write(ci);
    } else if(c->send.size > 4 * kNetIoSize) {
        net_iobuf_free(&c->send);
    }
}

void arm_write(NetConnImpl* ci) {
    if(ci->write_wait || ci->dead || !ci->socket) return;
    ci->write_wait = true;
    ci->pending++;
    ci->socket->async_wait(tcp::socket::wait_write, [ci](const error_code& ec) {
        if(!completion_begin(ci)) return;
        ci->write_wait = false;
        if(ec) {
            if(ec != asio::error::operation_aborted) net_error(&ci->conn, "socket error");
            return;
        }
        flush(ci);
    });
}

void socket_ready(NetConnImpl* ci) {
    error_code ignored;
    net_close_on_exec(ci->socket->native_handle());
    ci->socket->non_blocking(true, ignored);
    ci->socket->set_option(tcp::no_delay(true), ignored);
    NetConn* c = &ci->conn;
    const auto local = ci->socket->local_endpoint(ignored);
    if(!ignored) c->loc = to_addr(local);
    const auto remote = ci->socket->remote_endpoint(ignored);
    if(!ignored) c->rem = to_addr(remote);
}

// Accepted connections from the same address as `ci`.
size_t conns_from(NetMgr* mgr, const NetConnImpl* ci) {
    size_t count = 0;
    for(NetConnImpl* other = mgr->conns; other; other = other->next) {
        if(other->conn.is_accepted && !other->conn.is_closing && net_addr_same_ip(&other->conn.rem, &ci->conn.rem)) count++;
    }
    return count;
}

// Makes room for one more accepted connection; false when the new one has to go instead. The
// one to go is the quietest of the address that holds the most: a crowd from one peer
// displaces its own connections, not everyone else's.
bool make_conn_room(NetMgr* mgr) {
    const size_t limit = mgr->limits.max_conns;
    if(limit == 0) return true;
    size_t held = 0;
    NetConnImpl* victim = nullptr;
    size_t victim_crowd = 0;
    for(NetConnImpl* ci = mgr->conns; ci; ci = ci->next) {
        const NetConn* c = &ci->conn;
        if(!c->is_accepted || c->is_closing) continue;
        held++;
        if(c->is_websocket) continue;
        const size_t crowd = conns_from(mgr, ci);
        if(!victim || crowd > victim_crowd || (crowd == victim_crowd && ci->last_io_ms < victim->last_io_ms)) {
            victim = ci;
            victim_crowd = crowd;
        }
    }
    if(held < limit) return true;
    if(!victim) return false;
    net_error(&victim->conn, "connection limit");
    return true;
}

void arm_accept(NetConnImpl* listener) {
    if(listener->dead) return;
    // A crowd of new connections is taken in a few per round: each costs a socket and its state
    // before the connection limit can close the one it displaces.
    const uint32_t turn = listener->conn.mgr->limits.reads_per_round;
    if(turn && listener->reads_this_round >= turn) {
        listener->read_deferred = true;
        return;
    }
    listener->reads_this_round++;
    listener->pending++;
    NetMgr* mgr = listener->conn.mgr;
    listener->acceptor->async_accept(mgr->io, [listener](const error_code& ec, tcp::socket socket) {
        if(!completion_begin(listener)) return;
        NetConn* lc = &listener->conn;
        if(!ec && !make_conn_room(lc->mgr)) {
            error_code ignored;
            socket.close(ignored);
        } else if(!ec) {
            NetConnImpl* ci = conn_alloc(lc->mgr, lc->fn, lc->fn_data);
            ci->socket.emplace(std::move(socket));
            socket_ready(ci);
            NetConn* c = &ci->conn;
            c->is_accepted = true;
            ci->last_io_ms = net_mgr_now(c->mgr);
            // The protocol comes along; it makes its per-connection state on the open event.
            c->pfn = lc->pfn;
            net_call(c, NetEventOpen, nullptr);
            net_call(c, NetEventAccept, nullptr);
            arm_read(ci);
        }
        // Accept failures (descriptor exhaustion and the like) leave the listener in place.
        arm_accept(listener);
    });
}

void start_connect(NetConnImpl* ci, const tcp::endpoint& target, const char* bind_ip) {
    NetConn* c = &ci->conn;
    error_code ec;
    ci->socket.emplace(c->mgr->io);
    ci->socket->open(target.protocol(), ec);
    if(!ec) net_close_on_exec(ci->socket->native_handle());
    if(!ec && bind_ip) {
        const auto address = asio::ip::make_address(bind_ip, ec);
        if(!ec) ci->socket->bind(tcp::endpoint(address, 0), ec);
    }
    if(ec) {
        net_error(c, "connect: %d", ec.value());
        return;
    }
    ci->pending++;
    ci->socket->async_connect(target, [ci](const error_code& result) {
        if(!completion_begin(ci)) return;
        NetConn* conn = &ci->conn;
        if(result) {
            if(result != asio::error::operation_aborted) net_error(conn, "connect: %d", result.value());
            return;
        }
        conn->is_connecting = false;
        socket_ready(ci);
        net_call(conn, NetEventConnect, nullptr);
        arm_read(ci);
        flush(ci);
    });
}

// A draining connection whose answer is out closes once the peer has closed too, its dropped
// input reached drain_max, or it lingered long enough.
// Time from `since` to `now`; none when `since` is later (a moment taken after `now` was read,
// within the same round).
uint64_t elapsed_ms(uint64_t now, uint64_t since) {
    return now > since ? now - since : 0;
}

bool drain_done(const NetConnImpl* ci, uint64_t now) {
    const NetConn* c = &ci->conn;
    const NetLimits& limits = c->mgr->limits;
    if(!ci->socket || c->is_client || ci->peer_eof || ci->dropped >= limits.drain_max) return true;
    return ci->shut_down && elapsed_ms(now, ci->drain_since) >= limits.linger_ms;
}

bool needs_attention(const NetConnImpl* ci, uint64_t now) {
    const NetConn* c = &ci->conn;
    return c->is_closing || (c->is_draining && c->send.len == 0 && !c->is_connecting && drain_done(ci, now));
}

// Once its answer is out, a draining connection closes its sending side: the peer sees the end
// of the answer while the rest of its input is still read and dropped.
void shut_down_sending(NetConnImpl* ci, uint64_t now) {
    NetConn* c = &ci->conn;
    if(ci->shut_down || !c->is_draining || c->send.len > 0 || !ci->socket || c->is_connecting) return;
    error_code ignored;
    ci->socket->shutdown(tcp::socket::shutdown_send, ignored);
    ci->shut_down = true;
    ci->drain_since = now;
    arm_read(ci);
}

// Time-outs of one connection: too long quiet, or its answers piled up too long.
void check_time_limits(NetConnImpl* ci, uint64_t now) {
    NetConn* c = &ci->conn;
    const NetLimits& limits = c->mgr->limits;
    if(c->is_closing || !c->is_accepted) return;
    // Draining ones too: a peer that never takes its last answer does not hold its connection.
    if(limits.idle_ms && !c->is_websocket && elapsed_ms(now, ci->last_io_ms) >= limits.idle_ms) {
        net_error(c, "idle");
        return;
    }
    if(!net_send_is_over(c)) {
        ci->send_over_since = 0;
    } else if(ci->send_over_since == 0) {
        ci->send_over_since = now ? now : 1;
    } else if(limits.send_stall_ms && elapsed_ms(now, ci->send_over_since) >= limits.send_stall_ms) {
        net_error(c, "send stalled");
    }
}

void deliver_wakeups(NetMgr* mgr) {
    mgr->wake_posted.store(false);
    std::vector<WakeItem> items;
    {
        std::lock_guard<std::mutex> lock(mgr->wake_mutex);
        items.swap(mgr->wake_queue);
    }
    for(auto& item : items) {
        NetConn* c = net_conn_find(mgr, item.id);
        if(!c) continue;
        NetWakeupData data{item.data.data(), item.data.size()};
        net_call(c, NetEventWakeup, &data);
    }
}

} // namespace

NetMgr* net_mgr_alloc(void) {
    return new NetMgr();
}

void net_mgr_free(NetMgr* mgr) {
    teko_check(mgr);
    while(mgr->wakers.load() != 0) std::this_thread::yield();
    while(mgr->conns) conn_close(mgr->conns);
    net_timer_list_clear(&mgr->timers);
    // Completions of the closed sockets run now and release what they kept alive.
    mgr->guard.reset();
    mgr->io.restart();
    mgr->io.poll();
    while(mgr->dead) destroy_dead(mgr, mgr->dead);
    delete mgr;
}

void net_mgr_set_clock(NetMgr* mgr, NetClockFn clock, void* context) {
    teko_check(mgr);
    teko_check(clock);
    mgr->clock = clock;
    mgr->clock_context = context;
}

uint64_t net_mgr_now(NetMgr* mgr) {
    teko_check(mgr);
    return mgr->clock(mgr->clock_context);
}

void net_mgr_set_limits(NetMgr* mgr, const NetLimits* limits) {
    teko_check(mgr && limits);
    teko_check(limits->recv_max > kNetIoSize);
    mgr->limits = *limits;
}

const NetLimits* net_mgr_limits(const NetMgr* mgr) {
    teko_check(mgr);
    return &mgr->limits;
}

bool net_send_is_over(const NetConn* c) {
    teko_check(c);
    const size_t high = c->mgr->limits.send_high;
    return high != 0 && c->send.len > high;
}

void net_mgr_poll(NetMgr* mgr, uint32_t timeout_ms) {
    teko_check(mgr);
    teko_check(!mgr->polling);
    mgr->polling = true;

    uint64_t now = net_mgr_now(mgr);
    uint64_t wait = net_timer_list_wait(&mgr->timers, now, timeout_ms);
    for(NetConnImpl* ci = mgr->conns; ci && wait > 0; ci = ci->next) {
        if(needs_attention(ci, now)) wait = 0;
    }
    if(wait > 0) {
        mgr->io.run_one_for(std::chrono::milliseconds(wait));
    }
    mgr->io.poll();

    now = net_mgr_now(mgr);
    net_timer_list_poll(&mgr->timers, now);

    // Connections opened by handlers during a pass are at the head and wait for the next round.
    for(NetConnImpl* ci = mgr->conns; ci; ci = ci->next) {
        net_call(&ci->conn, NetEventPoll, &now);
    }
    for(NetConnImpl* ci = mgr->conns; ci; ci = ci->next) {
        flush(ci);
        check_time_limits(ci, now);
        shut_down_sending(ci, now);
        // Connections that used up their reads take their next turn in the next round.
        ci->reads_this_round = 0;
        if(ci->read_deferred) {
            ci->read_deferred = false;
            if(ci->conn.is_listening) {
                arm_accept(ci);
            } else {
                arm_read(ci);
            }
        }
    }
    NetConnImpl* next = nullptr;
    for(NetConnImpl* ci = mgr->conns; ci; ci = next) {
        next = ci->next;
        if(needs_attention(ci, now)) conn_close(ci);
    }
    mgr->polling = false;
}

NetConn* net_listen(NetMgr* mgr, const char* url, NetEventHandler fn, void* fn_data) {
    teko_check(mgr);
    teko_check(url);
    NetUrl parts;
    if(!net_url_parse(url, &parts)) return nullptr;
    error_code ec;
    const auto address = asio::ip::make_address(std::string(parts.host), ec);
    if(ec) return nullptr;
    const tcp::endpoint endpoint(address, parts.port);

    tcp::acceptor acceptor(mgr->io);
    acceptor.open(endpoint.protocol(), ec);
    if(!ec) net_close_on_exec(acceptor.native_handle());
    if(!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if(!ec) acceptor.bind(endpoint, ec);
    if(!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if(ec) return nullptr;

    NetConnImpl* ci = conn_alloc(mgr, fn, fn_data);
    NetConn* c = &ci->conn;
    c->is_listening = true;
    c->loc = to_addr(acceptor.local_endpoint(ec));
    ci->acceptor.emplace(std::move(acceptor));
    net_call(c, NetEventOpen, nullptr);
    arm_accept(ci);
    return c;
}

NetConn* net_connect(NetMgr* mgr, const char* url, NetEventHandler fn, void* fn_data) {
    return net_connect_opts(mgr, url, nullptr, fn, fn_data);
}

NetConn* net_connect_opts(NetMgr* mgr, const char* url, const NetConnectOpts* opts, NetEventHandler fn,
    void* fn_data) {
    teko_check(mgr);
    teko_check(url);
    NetUrl parts;
    if(!net_url_parse(url, &parts) || parts.port == 0) return nullptr;
    const char* bind_ip = opts ? opts->bind_ip : nullptr;

    NetConnImpl* ci = conn_alloc(mgr, fn, fn_data);
    NetConn* c = &ci->conn;
    c->is_client = true;
    c->is_connecting = true;
    net_call(c, NetEventOpen, nullptr);

    error_code ec;
    const std::string host(parts.host);
    const auto address = asio::ip::make_address(host, ec);
    if(!ec) {
        start_connect(ci, tcp::endpoint(address, parts.port), bind_ip);
        return c;
    }
    // The bind address must outlive the resolution.
    std::string bind_text = bind_ip ? bind_ip : "";
    ci->pending++;
    ci->resolver.async_resolve(host, std::to_string(parts.port),
        [ci, bind_text](const error_code& result, const tcp::resolver::results_type& endpoints) {
            if(!completion_begin(ci)) return;
            if(result || endpoints.empty()) {
                if(result != asio::error::operation_aborted) net_error(&ci->conn, "DNS error");
                return;
            }
            start_connect(ci, *endpoints.begin(), bind_text.empty() ? nullptr : bind_text.c_str());
        });
    return c;
}

NetConn* net_pseudo_conn_alloc(NetMgr* mgr, NetEventHandler fn, void* fn_data) {
    teko_check(mgr);
    NetConnImpl* ci = conn_alloc(mgr, fn, fn_data);
    ci->conn.is_pseudo = true;
    net_call(&ci->conn, NetEventOpen, nullptr);
    return &ci->conn;
}

NetConn* net_conn_find(NetMgr* mgr, uint64_t id) {
    teko_check(mgr);
    for(NetConnImpl* ci = mgr->conns; ci; ci = ci->next) {
        if(ci->conn.id == id) return &ci->conn;
    }
    return nullptr;
}

bool net_send(NetConn* c, const void* data, size_t len) {
    teko_check(c);
    if(c->is_closing || c->impl->dead) return false;
    if(len == 0) return true;
    if(net_iobuf_add(&c->send, c->send.len, data, len) == len) return true;
    net_error(c, "out of memory");
    return false;
}

size_t net_printf(NetConn* c, const char* format, ...) {
    teko_check(c);
    teko_check(format);
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    char small[256];
    const int n = vsnprintf(small, sizeof(small), format, args);
    va_end(args);
    size_t added = 0;
    if(n > 0 && static_cast<size_t>(n) < sizeof(small)) {
        added = net_send(c, small, static_cast<size_t>(n)) ? static_cast<size_t>(n) : 0;
    } else if(n > 0) {
        std::vector<char> big(static_cast<size_t>(n) + 1);
        vsnprintf(big.data(), big.size(), format, copy);
        added = net_send(c, big.data(), static_cast<size_t>(n)) ? static_cast<size_t>(n) : 0;
    }
    va_end(copy);
    return added;
}

void net_error(NetConn* c, const char* format, ...) {
    teko_check(c);
    teko_check(format);
    char text[128];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    // One error per connection: later failures of a closing connection add nothing.
    if(c->is_closing) return;
    net_call(c, NetEventError, text);
    c->is_closing = true;
}

void net_call(NetConn* c, NetEvent ev, void* ev_data) {
    teko_check(c);
    if(c->pfn) c->pfn(c, ev, ev_data, c->pfn_data);
    if(c->fn) c->fn(c, ev, ev_data, c->fn_data);
}

bool net_wakeup(NetMgr* mgr, uint64_t conn_id, const void* data, size_t len) {
    teko_check(mgr);
    teko_check(data || len == 0);
    mgr->wakers.fetch_add(1);
    WakeItem item{conn_id, {}};
    if(len > 0) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        item.data.assign(bytes, bytes + len);
    }
    {
        std::lock_guard<std::mutex> lock(mgr->wake_mutex);
        mgr->wake_queue.push_back(std::move(item));
    }
    if(!mgr->wake_posted.exchange(true)) {
        asio::post(mgr->io, [mgr] { deliver_wakeups(mgr); });
    }
    mgr->wakers.fetch_sub(1);
    return true;
}

NetTimer* net_timer_add(NetMgr* mgr, uint64_t period_ms, uint32_t flags, NetTimerFn fn, void* arg) {
    teko_check(mgr);
    return net_timer_list_add(&mgr->timers, period_ms, flags, fn, arg);
}

void net_timer_free(NetMgr* mgr, NetTimer* timer) {
    teko_check(mgr);
    net_timer_list_remove(&mgr->timers, timer);
}

void net_timer_rearm(NetMgr* mgr, NetTimer* timer, uint64_t delay_ms) {
    teko_check(mgr);
    net_timer_list_rearm(timer, net_mgr_now(mgr), delay_ms);
}
