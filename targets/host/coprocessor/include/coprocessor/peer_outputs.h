// The lines the co-processor drives towards the main processor.
#pragma once

#include <cstdint>
#include <span>

namespace coproc {

class PeerOutputs {
public:
    virtual ~PeerOutputs() = default;
    virtual void usart1_write(std::span<const uint8_t> bytes) = 0;
    // Our receiver takes bytes (true) or the main must hold back (false).
    virtual void usart1_rts(bool ready) = 0;
    // PA0 is open-drain: false pulls it low, true releases it.
    virtual void pa0_drive(bool released) = 0;
    virtual void usart2_write(uint32_t baud, std::span<const uint8_t> bytes) = 0;
};

}  // namespace coproc
