#include "coprocessor/channels/sink_channel.h"

#include <cstdio>

namespace coproc {

void SinkChannel::describe(std::string& out) const {
    const std::string prefix = " " + std::string(name());
    out += prefix + "_frames=" + std::to_string(frames_);
    out += prefix + "_last=";
    if (last_.empty()) out += '-';
    // At most 32 bytes: the state line stays one readable line.
    for (size_t i = 0; i < last_.size() && i < 32; ++i) {
        char hex[3];
        std::snprintf(hex, sizeof(hex), "%02x", last_[i]);
        out += hex;
    }
}

}  // namespace coproc
