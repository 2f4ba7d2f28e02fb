/*
 * Talks to the simulator over a Unix stream socket in lines of text. The key, wheel and switch
 * calls build a line and go through ok() and request(), which writes with send_text() and waits in
 * read_reply(). Received bytes gather in buffer_, which outlives a call because one read may bring
 * part of a reply or several. Replies are matched to requests by order alone, and connect() must
 * succeed first.
 */
#include "board_control/coproc_control.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace board_control {

namespace {

// Indexed by the enum's value, so the order must follow Button: Start is 2 and gives "start".
constexpr const char* kButtonWords[] = {"ok", "back", "start"};
// Same rule for SwitchPosition: Apps is 3 and gives "apps".
constexpr const char* kSwitchWords[] = {"dova", "status", "off", "apps", "settings"};

}  // namespace

const char* button_word(Button button) {
    return kButtonWords[static_cast<int>(button)];
}

const char* switch_word(SwitchPosition position) {
    return kSwitchWords[static_cast<int>(position)];
}

CoprocControl::~CoprocControl() {
    close();
}

bool CoprocControl::connect(const std::string& path, int timeout_ms) {
    // An earlier connection goes first, so its descriptor does not leak.
    close();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The strict limit leaves room for the closing zero, which the zeroed address already holds.
    if(path.empty() || path.size() >= sizeof(address.sun_path)) return false;
    std::memcpy(address.sun_path, path.data(), path.size());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for(;;) {
        // Each attempt takes a new socket, since POSIX leaves a socket's state unspecified after a
        // failed connect.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if(fd < 0) return false;
        if(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
            fd_ = fd;
            buffer_.clear();
            return true;
        }
        ::close(fd);
        // Checked after the attempt, so even a timeout of 0 tries once.
        if(std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void CoprocControl::close() {
    if(fd_ >= 0) ::close(fd_);
    fd_ = -1;
    buffer_.clear();
}

std::string CoprocControl::request(const std::string& line, int timeout_ms) {
    return send_text(line + "\n") ? read_reply(timeout_ms) : std::string();
}

std::vector<std::string> CoprocControl::requests(const std::vector<std::string>& lines, int timeout_ms) {
    std::string out;
    for(const std::string& line : lines)
        out += line + "\n";
    std::vector<std::string> replies;
    // A failed send gives an empty list. Otherwise there is one entry per line, "" where no reply
    // came. The timeout counts per reply: three lines at 5000 ms may take 15 s.
    if(!send_text(out)) return replies;
    for(size_t i = 0; i < lines.size(); i++)
        replies.push_back(read_reply(timeout_ms));
    return replies;
}

bool CoprocControl::send_text(const std::string& out) {
    if(fd_ < 0) return false;
    size_t sent = 0;
    while(sent < out.size()) {
        // send() may take only part of the text, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error return instead of a SIGPIPE.
        const ssize_t n = ::send(fd_, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if(n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

std::string CoprocControl::read_reply(int timeout_ms) {
    if(fd_ < 0) return {};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for(;;) {
        // Look here before the socket: with "OK\nOK 3\n" buffered, this call returns "OK" and the
        // next finds "OK 3" without reading.
        const size_t newline = buffer_.find('\n');
        if(newline != std::string::npos) {
            std::string reply = buffer_.substr(0, newline);
            buffer_.erase(0, newline + 1);
            return reply;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if(left.count() <= 0) return {};
        pollfd p{fd_, POLLIN, 0};
        // A timeout or an interrupted poll goes round again, and the deadline check above decides
        // whether to give up.
        if(::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char chunk[1024];
        const ssize_t n = ::recv(fd_, chunk, sizeof(chunk), 0);
        if(n <= 0) return {};
        buffer_.append(chunk, static_cast<size_t>(n));
    }
}

bool CoprocControl::ok(const std::string& line, int timeout_ms) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // "" from a timeout is false.
    return request(line, timeout_ms).rfind("OK", 0) == 0;
}

std::string state_reply_field(std::string_view reply, std::string_view key) {
    // The leading space keeps a key from matching the tail of a longer one.
    const std::string needle = " " + std::string(key) + "=";
    const size_t at = reply.find(needle);
    if(at == std::string_view::npos) return {};
    const size_t start = at + needle.size();
    // For "mode" in "OK mode=2 lux=5", start is 8 and the next space is at 9, giving "2". For the
    // last field find() returns npos, and the huge length makes substr run to the end.
    return std::string(reply.substr(start, reply.find(' ', start) - start));
}

std::string CoprocControl::state_field(const std::string& key) {
    return state_reply_field(request("state"), key);
}

bool CoprocControl::press(Button button) {
    return ok(std::string("press ") + button_word(button));
}

bool CoprocControl::release(Button button) {
    return ok(std::string("release ") + button_word(button));
}

bool CoprocControl::click(Button button, int hold_ms) {
    return ok(std::string("click ") + button_word(button) + " " + std::to_string(hold_ms));
}

bool CoprocControl::wheel(int step, int count) {
    return ok("wheel " + std::to_string(step) + " " + std::to_string(count));
}

bool CoprocControl::set_switch(SwitchPosition position) {
    return ok(std::string("switch ") + switch_word(position));
}

}  // namespace board_control
