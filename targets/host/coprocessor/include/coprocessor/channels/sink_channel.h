// A channel the co-processor announces and only listens on: frames are
// counted and the last payload kept, nothing is ever sent. For a send-only
// channel of the main that has no module of its own yet: it must still be
// announced, or the main's senders on it wait for ever.
#pragma once

#include <vector>

#include "coprocessor/channel.h"

namespace coproc {

class SinkChannel final : public Channel {
public:
    SinkChannel(uint8_t id, std::string_view name) : Channel(id, name) {}

    uint64_t frames() const { return frames_; }
    const std::vector<uint8_t>& last() const { return last_; }

    void on_frame(std::span<const uint8_t> data) override {
        ++frames_;
        last_.assign(data.begin(), data.end());
    }

    void describe(std::string& out) const override;

private:
    uint64_t frames_ = 0;
    std::vector<uint8_t> last_;
};

}  // namespace coproc
