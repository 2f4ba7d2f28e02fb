/*
 * Runs the simulated chip, its board wire and its text control socket from one poll loop. start()
 * opens the state, builds the chip and its channels, opens both sockets and powers the chip on
 * last; run() must come after it, as the loop uses the chip and the control object without checks.
 * Each pass takes in wire and client input, lets the chip and the control requests advance, then
 * sends replies. Replies name clients by id, so a late answer to a client that has gone is
 * dropped.
 */
#include "coprocessor/server.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "board_wire/board_wire.h"
#include "coprocessor/channels/default_channels.h"

namespace coproc {
namespace {

constexpr std::string_view kTag = "Server";
constexpr int kMaxPollMs = 1000;

}  // namespace

// Joins the chip's pins to the board wire, both ways.
class Server::Wire final : public PeerOutputs, public board_wire::BoardWireListener {
public:
    explicit Wire(Logger& log) : log_(log), wire_(board_wire::Role::Coprocessor, *this) {}

    // The chip needs this object for its outputs and this object needs the chip for its inputs, so
    // the link is closed after both exist. The wire callbacks use chip_ unchecked, which is why
    // start() binds before it listens.
    void bind_chip(Coproc& chip) { chip_ = &chip; }
    board_wire::BoardWire& wire() { return wire_; }

    void usart1_write(std::span<const uint8_t> bytes) override { wire_.send_usart1(bytes); }
    void usart1_rts(bool ready) override { wire_.send_usart1_rts(ready); }
    void pa0_drive(bool released) override { wire_.send_pa0(released); }
    void usart2_write(uint32_t baud, std::span<const uint8_t> bytes) override { wire_.send_usart2(baud, bytes); }

    void on_connected(board_wire::Role) override {
        logf(log_, LogLevel::Info, kTag, "firmware connected");
        chip_->on_wire_connected();
    }
    void on_disconnected() override {
        logf(log_, LogLevel::Info, kTag, "firmware disconnected");
        chip_->on_wire_disconnected();
    }
    void on_usart1_data(std::span<const uint8_t> bytes) override { chip_->on_usart1(bytes); }
    void on_usart1_rts(bool ready) override { chip_->on_main_rts(ready); }
    void on_usart2_data(uint32_t baud, std::span<const uint8_t> bytes) override { chip_->on_usart2(baud, bytes); }
    void on_pa0_drive(bool released) override { chip_->on_main_pa0(released); }
    void on_coproc_reset(bool held) override { chip_->on_reset_line(held); }
    void on_coproc_boot_select(board_wire::BootSelect s) override {
        chip_->on_boot_select(s == board_wire::BootSelect::RomLoader);
    }
    void on_protocol_error(std::string_view what) override {
        logf(log_, LogLevel::Error, kTag, "board wire: %.*s", static_cast<int>(what.size()), what.data());
    }

private:
    Logger& log_;
    Coproc* chip_ = nullptr;
    board_wire::BoardWire wire_;
};

Server::Server(ServerOptions options, Logger& log)
    : options_(std::move(options)), log_(log), state_(log), wire_(std::make_unique<Wire>(log)) {}

Server::~Server() {
    for (const auto& c : clients_) ::close(c->fd);
    if (control_fd_ >= 0) ::close(control_fd_);
    if (control_bound_) ::unlink(options_.control_path.c_str());
    wire_->wire().close();
    if (!options_.wire_path.empty()) ::unlink(options_.wire_path.c_str());
}

bool Server::start() {
    // The store is loaded before the channels are added, because the input channel has to know its
    // saved switch position before power-on.
    if (!options_.state_dir.empty() && !state_.open(options_.state_dir)) return false;
    chip_ = std::make_unique<Coproc>(clock_, *wire_, log_, state_, CoprocConfig{options_.boot_ms});
    wire_->bind_chip(*chip_);
    add_default_channels(*chip_);
    control_ = std::make_unique<Control>(*chip_, clock_);

    const auto status = wire_->wire().listen(options_.wire_path);
    if (status != board_wire::BoardWireStatus::Ok) {
        logf(log_, LogLevel::Error, kTag, "cannot listen on %s: %s", options_.wire_path.c_str(),
             board_wire::board_wire_status_name(status));
        return false;
    }
    if (!listen_control()) return false;
    logf(log_, LogLevel::Info, kTag, "board wire %s, control %s", options_.wire_path.c_str(),
         options_.control_path.c_str());
    chip_->power_on();
    return true;
}

bool Server::listen_control() {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path must leave room for a closing zero, which the value-initialised addr supplies: with
    // Linux's 108-byte sun_path, 107 characters still fit.
    if (options_.control_path.empty() || options_.control_path.size() >= sizeof(addr.sun_path)) {
        logf(log_, LogLevel::Error, kTag, "control socket path unusable");
        return false;
    }
    std::memcpy(addr.sun_path, options_.control_path.data(), options_.control_path.size());
    struct stat st{};
    // A socket file left by an earlier run would make bind fail with EADDRINUSE. Anything that is
    // not a socket, including a symbolic link, stays in place and bind then fails on it.
    if (::lstat(addr.sun_path, &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(addr.sun_path);
    control_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (control_fd_ < 0 || ::bind(control_fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0 ||
        ::listen(control_fd_, 8) != 0) {
        logf(log_, LogLevel::Error, kTag, "cannot listen on %s: %s", addr.sun_path, std::strerror(errno));
        return false;
    }
    control_bound_ = true;
    return true;
}

int Server::poll_timeout_ms() const {
    const Millis next = std::min(chip_->next_deadline(), control_->next_deadline());
    if (next == kNoDeadline) return kMaxPollMs;
    // A deadline 50 ms ahead gives 50, one already past gives 0 so poll returns at once, and one 5
    // s ahead is cut to 1000.
    return static_cast<int>(std::clamp<Millis>(next - clock_.now_ms(), 0, kMaxPollMs));
}

void Server::run() {
    for (;;) {
        std::vector<pollfd> fds;
        // This has to stay the first entry, as the check after poll looks at fds[0].
        if (options_.stop_fd >= 0) fds.push_back({options_.stop_fd, POLLIN, 0});
        auto& wire = wire_->wire();
        if (wire.listen_fd() >= 0) fds.push_back({wire.listen_fd(), POLLIN, 0});
        if (wire.connection_fd() >= 0) fds.push_back({wire.connection_fd(), POLLIN, 0});
        fds.push_back({control_fd_, POLLIN, 0});
        for (const auto& c : clients_) {
            // A socket at end of input stays readable and an idle one stays writable, so asking
            // for either without need would make poll return at once on every pass.
            const short events = static_cast<short>((c->eof ? 0 : POLLIN) | (c->out.empty() ? 0 : POLLOUT));
            fds.push_back({c->fd, events, 0});
        }
        if (::poll(fds.data(), fds.size(), poll_timeout_ms()) < 0 && errno != EINTR) {
            logf(log_, LogLevel::Error, kTag, "poll: %s", std::strerror(errno));
            return;
        }
        if (options_.stop_fd >= 0 && (fds[0].revents & (POLLIN | POLLHUP))) return;

        wire.pump();
        accept_clients();
        for (size_t i = 0; i < clients_.size(); ++i) read_client(*clients_[i]);
        chip_->poll();
        control_->poll();
        // Serving again here picks up lines that were held behind a wait which control_->poll()
        // has just answered.
        for (size_t i = 0; i < clients_.size(); ++i) {
            serve_lines(*clients_[i]);
            flush_client(*clients_[i]);
        }
        std::erase_if(clients_, [&](const std::unique_ptr<Client>& c) {
            // A closing client stays until its last reply is out, so quit still delivers its
            // answer.
            if (!(c->closing && c->out.empty())) return false;
            control_->drop_client(c->id);
            ::close(c->fd);
            return true;
        });
    }
}

void Server::accept_clients() {
    for (;;) {
        const int fd = ::accept4(control_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;
        clients_.push_back(std::make_unique<Client>(Client{next_client_id_++, fd, {}, {}}));
    }
}

void Server::read_client(Client& c) {
    if (c.closing || c.eof) return;
    char buf[1024];
    for (;;) {
        const ssize_t n = ::recv(c.fd, buf, sizeof(buf), MSG_DONTWAIT);
        if (n > 0) {
            c.in.append(buf, static_cast<size_t>(n));
            if (c.in.size() > 64 * Control::kMaxLine) break;  // serve what we have first
            continue;
        }
        if (n == 0) {
            c.eof = true;  // a half-closed client still gets its replies
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            c.closing = true;
            c.out.clear();
        }
        break;
    }
    serve_lines(c);
}

// Handles one line at a time and stops while a wait is pending, which keeps replies in request
// order. With "wait synced 1000" and "press ok" in the buffer, the second line stays there until
// the wait is answered or times out.
void Server::serve_lines(Client& c) {
    while (!c.closing && !control_->waiting(c.id)) {
        const size_t nl = c.in.find('\n');
        if (nl == std::string::npos && c.eof && !c.in.empty() && !c.discarding) {
            c.in += '\n';  // the last line of a client that has finished sending
            continue;
        }
        if (nl == std::string::npos) {
            if (c.in.size() > Control::kMaxLine && !c.discarding) {
                reply(c.id, "ERR line too long");
                c.discarding = true;
            }
            // The rest of an overlong line is thrown away as it arrives; the newline that ends it
            // clears the flag, and the line after it is handled normally.
            if (c.discarding) c.in.clear();
            break;
        }
        const std::string line = c.in.substr(0, nl);
        c.in.erase(0, nl + 1);
        if (c.discarding) {
            c.discarding = false;
            continue;
        }
        // The callback keeps the id, not the Client: the answer to a wait comes from a later
        // control_->poll(), when the client may already be erased.
        const uint32_t id = c.id;
        if (!control_->handle_line(id, line, [this, id](std::string_view r) { reply(id, r); })) c.closing = true;
    }
    if (c.eof && !control_->waiting(c.id)) c.closing = true;
}

Server::Client* Server::find_client(uint32_t id) {
    for (const auto& c : clients_) {
        if (c->id == id) return c.get();
    }
    return nullptr;
}

void Server::reply(uint32_t id, std::string_view line) {
    Client* c = find_client(id);
    if (!c) return;
    c->out.append(line);
    c->out += '\n';
    if (c->out.size() > kMaxClientOutput) {  // a client that never reads
        c->out.clear();
        c->closing = true;
    }
}

void Server::flush_client(Client& c) {
    while (!c.out.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error here, where SIGPIPE would end
        // the process. A partial send keeps the rest for the next turn.
        const ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            c.out.erase(0, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
        c.out.clear();
        c.closing = true;
        return;
    }
}

}  // namespace coproc
