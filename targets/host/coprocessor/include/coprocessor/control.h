// The control protocol: one request per line, one reply line per request,
// starting with "OK" or "ERR" (see README.md). Transport-free: the server
// feeds it lines and writes the replies; tests call it directly.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "coprocessor/clock.h"
#include "coprocessor/coproc.h"

namespace coproc {

class Control {
public:
    using ClientId = uint32_t;
    using Reply = std::function<void(std::string_view line)>;  // one line, without the newline

    static constexpr size_t kMaxLine = 256;
    static constexpr size_t kMaxWords = 8;
    static constexpr Millis kMaxWaitMs = 600000;

    Control(Coproc& chip, const Clock& clock) : chip_(chip), clock_(clock) {}

    // Handles one request. A "wait" answers later, from poll(); until then the
    // client is waiting() and its further lines should be held back. Returns
    // false when the client asked to close ("quit").
    bool handle_line(ClientId client, std::string_view line, const Reply& reply);
    bool waiting(ClientId client) const;
    void drop_client(ClientId client);

    void poll();
    Millis next_deadline() const;

private:
    enum class WaitKind : uint8_t { Synced, Open, Idle };
    struct Wait {
        ClientId client;
        WaitKind kind;
        uint8_t channel;
        Millis deadline;
        Reply reply;
    };

    bool condition_met(const Wait& w) const;
    void handle_fault(std::span<const std::string_view> words, const Reply& reply);
    void handle_flood(std::span<const std::string_view> words, const Reply& reply);
    void handle_wait(ClientId client, std::span<const std::string_view> words, const Reply& reply);

    Coproc& chip_;
    const Clock& clock_;
    std::vector<Wait> waits_;
};

}  // namespace coproc
