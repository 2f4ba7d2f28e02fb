/*
 * Gives the tests NTP peers on loopback, and the packet and port helpers these need. ChronyServer
 * writes a configuration into a new temporary directory, spawns chronyd and sends it requests
 * until one is answered, the process ends or ten seconds pass; its destructor stops the process
 * before deleting the directory. ScriptedPeer owns one bound socket and keeps the sender of the
 * last datagram, so a receive must succeed before reply has an address to send to.
 */
#include "ntp_peers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace ntp_test {

namespace {

// NTP counts from 1900, Unix time from 1970: 70 years with 17 leap days are 25567 days of 86400 s.
constexpr uint64_t kNtpToUnixSeconds = 2208988800ull;

// The sbin directories are often absent from a user's PATH, so fixed places are tried first;
// posix_spawnp looks the bare name up in PATH.
std::string chronyd_path() {
    for(const char* path : {"/usr/sbin/chronyd", "/sbin/chronyd", "/usr/bin/chronyd"}) {
        if(access(path, X_OK) == 0) return path;
    }
    return "chronyd";
}

// Writes 8 bytes, big-endian: seconds, then the fraction in units of 1/2^32 s. For 345 ms the
// fraction is 1481763718; one less would read back as 344. A time before 1970 has to be in whole
// seconds, since ms % 1000 is negative otherwise.
void put_timestamp(uint8_t* out, int64_t ms) {
    const uint32_t seconds = static_cast<uint32_t>(ms / 1000 + static_cast<int64_t>(kNtpToUnixSeconds));
    // Rounded up, so that the millisecond reads back exactly.
    const uint32_t fraction = static_cast<uint32_t>(((static_cast<uint64_t>(ms % 1000) << 32) + 999) / 1000);
    for(int i = 0; i < 4; i++)
        out[i] = static_cast<uint8_t>(seconds >> (24 - 8 * i));
    for(int i = 0; i < 4; i++)
        out[4 + i] = static_cast<uint8_t>(fraction >> (24 - 8 * i));
}

int bound_socket(uint16_t port, uint16_t* bound_port) {
    // Close-on-exec keeps the test's sockets out of the chronyd process spawned later.
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    socklen_t length = sizeof(address);
    // With port 0 the kernel picks the port, and only the bound socket can tell which one. The
    // caller owns the returned descriptor.
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    *bound_port = ntohs(address.sin_port);
    return fd;
}

// One request to the server; true when any reply came back.
bool answers(uint16_t port) {
    uint16_t unused;
    const int fd = bound_socket(0, &unused);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    server.sin_port = htons(port);
    uint8_t request[48] = {0x23};
    sendto(fd, request, sizeof(request), 0, reinterpret_cast<sockaddr*>(&server), sizeof(server));
    pollfd poll_fd{fd, POLLIN, 0};
    // An unconnected UDP socket gets no error for a port nobody listens on, so a failed try lasts
    // the full 200 ms, which paces the start-up loop.
    const bool ready = poll(&poll_fd, 1, 200) == 1;
    close(fd);
    return ready;
}

} // namespace

uint16_t free_udp_port() {
    uint16_t port = 0;
    const int fd = bound_socket(0, &port);
    close(fd);
    return port;
}

int64_t host_utc_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::vector<uint8_t> make_reply(const std::vector<uint8_t>& request, int64_t receive_ms, int64_t transmit_ms,
    uint8_t version, uint8_t mode, uint8_t stratum) {
    std::vector<uint8_t> reply(48, 0);
    // The top two bits stay 0; version 4 and mode 4 give 0x24.
    reply[0] = static_cast<uint8_t>((version << 3) | mode);
    reply[1] = stratum;
    reply[2] = 6;
    reply[3] = 0xEC;
    if(request.size() >= 48) std::memcpy(&reply[24], &request[40], 8); // origin = client's transmit
    put_timestamp(&reply[32], receive_ms);
    put_timestamp(&reply[40], transmit_ms);
    return reply;
}

ChronyServer::ChronyServer() {
    char pattern[] = "/tmp/ntp-test-XXXXXX";
    // mkdtemp replaces the X characters in place, so the pattern must be a writable array.
    dir_ = mkdtemp(pattern);
    port_ = free_udp_port();
    const std::string config = dir_ + "/chrony.conf";
    std::ofstream(config) << "port " << port_ << "\n"
                          << "bindaddress 127.0.0.1\n"
                          << "allow 127.0.0.1\n"
                          << "local stratum 3\n"
                          << "cmdport 0\n"
                          << "pidfile " << dir_ << "/chronyd.pid\n"
                          << "driftfile " << dir_ << "/drift\n";
    const passwd* user = getpwuid(getuid());
    const std::string user_name = user ? user->pw_name : "root";
    const std::string binary = chronyd_path();
    const std::string log = dir_ + "/chronyd.log";
    // -x: never touch the host's clock; -U: no need to be root; -t: ends by itself if we crash.
    const char* argv[] = {
        binary.c_str(), "-x", "-d", "-U", "-u", user_name.c_str(), "-t", "600", "-f", config.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Stderr joins stdout in the log file; this must follow the open, which is what points
    // descriptor 1 there.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int error = posix_spawnp(&pid_, binary.c_str(), &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if(error != 0) {
        // After a failed spawn pid_ holds nothing usable, and the destructor must not signal it.
        pid_ = -1;
        std::ofstream(log, std::ios::app) << "cannot start " << binary << ": " << strerror(error) << "\n";
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while(std::chrono::steady_clock::now() < deadline) {
        // The process has ended and this call has reaped it, so its number may be reused; pid_ is
        // cleared to keep the destructor away from it.
        if(waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        if(answers(port_)) {
            started_ = true;
            return;
        }
    }
}

ChronyServer::~ChronyServer() {
    // The test matters: kill with -1 would signal every process the user may signal. The wait
    // makes sure chronyd is gone before its directory is.
    if(pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    std::string command = "rm -rf '" + dir_ + "'";
    (void)std::system(command.c_str());
}

std::string ChronyServer::url() const {
    return "udp://127.0.0.1:" + std::to_string(port_);
}

std::string ChronyServer::log() const {
    std::ifstream file(dir_ + "/chronyd.log");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

ScriptedPeer::ScriptedPeer() {
    fd_ = bound_socket(0, &port_);
}

ScriptedPeer::~ScriptedPeer() {
    if(fd_ >= 0) close(fd_);
}

std::string ScriptedPeer::url() const {
    return "udp://127.0.0.1:" + std::to_string(port_);
}

bool ScriptedPeer::receive(std::vector<uint8_t>* request, int timeout_ms) {
    pollfd poll_fd{fd_, POLLIN, 0};
    if(poll(&poll_fd, 1, timeout_ms) != 1) return false;
    uint8_t buffer[512];
    sockaddr_storage from{};
    socklen_t length = sizeof(from);
    const ssize_t size = recvfrom(fd_, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &length);
    if(size < 0) return false;
    request->assign(buffer, buffer + size);
    // The address is kept as raw bytes, which spares the header the socket types; reply casts it
    // back.
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(&from);
    peer_address_.assign(raw, raw + length);
    return true;
}

void ScriptedPeer::reply(const std::vector<uint8_t>& datagram) {
    sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(peer_address_.data()),
        static_cast<socklen_t>(peer_address_.size()));
}

} // namespace ntp_test
