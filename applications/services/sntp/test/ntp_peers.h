#pragma once
// NTP servers for tests, on loopback ports: a real one (chronyd from Debian, serving the host's
// clock) and a scriptable UDP peer that stays silent or answers what the test wants.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ntp_test {

// A chronyd process serving time on 127.0.0.1:port() until destroyed.
class ChronyServer {
public:
    ChronyServer();
    ~ChronyServer();
    ChronyServer(const ChronyServer&) = delete;
    ChronyServer& operator=(const ChronyServer&) = delete;

    // False when chronyd did not start or never answered; log() says why.
    bool started() const {
        return started_;
    }
    uint16_t port() const {
        return port_;
    }
    std::string url() const;
    std::string log() const;

private:
    std::string dir_;
    uint16_t port_ = 0;
    pid_t pid_ = -1;
    bool started_ = false;
};

// A UDP socket on 127.0.0.1 that receives requests and answers only when told to.
class ScriptedPeer {
public:
    ScriptedPeer();
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    uint16_t port() const {
        return port_;
    }
    std::string url() const;
    // Waits (real time) for one request; false when none came within the time.
    bool receive(std::vector<uint8_t>* request, int timeout_ms = 5000);
    // Answers the last request's sender.
    void reply(const std::vector<uint8_t>& datagram);

private:
    int fd_ = -1;
    uint16_t port_ = 0;
    std::vector<uint8_t> peer_address_;
};

// A free UDP port on 127.0.0.1 at the time of the call.
uint16_t free_udp_port();

// A server reply to `request` as a real server would build it, with the given times (ms since
// 1970) and header fields.
std::vector<uint8_t> make_reply(const std::vector<uint8_t>& request, int64_t receive_ms, int64_t transmit_ms,
    uint8_t version = 4, uint8_t mode = 4, uint8_t stratum = 2);

// Milliseconds since 1970 of the host's clock.
int64_t host_utc_ms();

} // namespace ntp_test
