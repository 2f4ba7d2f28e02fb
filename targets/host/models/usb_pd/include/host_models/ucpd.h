#pragma once
// The microcontroller's USB Type-C / Power Delivery interface (UCPD) as a sink with Rd on both
// CC pins, at the level of its status flags and DMA buffers.
//
// - Type-C detectors: the Rp level the port partner presents on CC1 and CC2 (0 open, 1 default
//   USB, 2 1.5 A, 3 3.0 A). A change sets the Type-C event flag; it interrupts while the event
//   interrupt is enabled (a change seen while disabled interrupts once it is enabled again).
// - Receive: only while the receiver is on, on the CC line the PHY uses, into an armed receive
//   DMA buffer. A message sets "ordered set detected" and "message received" (with the error flag
//   for a bad CRC or a message longer than the buffer) and uses the DMA buffer up until it is
//   armed again. Hard resets are detected while the receiver is on.
// - Transmit: the message goes to the partner and "transmit done" is flagged; injected faults
//   flag "discarded" or "aborted" instead and nothing is sent.
// Messages travel as the ordered set and the bytes between it and the CRC (header and objects);
// CRC and BMC coding are the PHY's business on both ends.

#include "host_models/serial_port.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <vector>

namespace host_models {

enum UcpdFlag : uint32_t {
    UcpdFlagTypeCEvent = 1u << 0,
    UcpdFlagTxDone = 1u << 1,
    UcpdFlagTxDiscarded = 1u << 2,
    UcpdFlagTxAborted = 1u << 3,
    UcpdFlagRxOrderedSet = 1u << 4,
    UcpdFlagRxDone = 1u << 5,
    UcpdFlagRxError = 1u << 6,
    UcpdFlagRxHardReset = 1u << 7,
};

// Ordered sets as the UCPD numbers them.
enum : uint8_t {
    UcpdOrderedSetSop = 0,
    UcpdOrderedSetSopPrime = 1,
    UcpdOrderedSetSopDoublePrime = 2,
};

enum class UcpdTxFault : uint8_t { None, Discard, Abort };

enum class UcpdDelivery : uint8_t {
    Taken,        // in the sink's receive buffer
    NotListening, // receiver off, other CC line, or nobody attached: the message is lost
    Busy,         // the previous message still occupies the receive buffer
};

// The far end of the cable: what the sink transmits arrives here. Called without the UCPD's
// lock held, possibly in the microcontroller's interrupt context: it must not block.
class UcpdPartner {
public:
    virtual ~UcpdPartner() = default;
    virtual void ucpd_received(uint8_t ordered_set, std::span<const uint8_t> bytes) = 0;
};

struct UcpdTxRecord {
    uint64_t time_us;
    uint8_t ordered_set;
    std::vector<uint8_t> bytes;
    bool sent; // false: discarded or aborted
};

class UcpdModel {
public:
    using ClockUs = uint64_t (*)();
    UcpdModel(uint32_t irq, IrqRaiser raiser, ClockUs clock);
    UcpdModel(const UcpdModel&) = delete;
    UcpdModel& operator=(const UcpdModel&) = delete;

    // ---- the cable (the partner model) ----
    void set_partner(UcpdPartner* partner);
    void set_rp(uint8_t cc1_level, uint8_t cc2_level);
    UcpdDelivery deliver(uint8_t ordered_set, std::span<const uint8_t> bytes, bool crc_ok = true);
    // True when the sink's receiver detected it.
    bool deliver_hard_reset();

    // ---- the microcontroller (the HAL port) ----
    // Sink with Rd on both lines; receiver off, Type-C event interrupt off.
    void init_sink();
    void read_cc(uint8_t* cc1, uint8_t* cc2) const;
    void set_typec_interrupt(bool enable);
    void select_cc(uint8_t line); // 1 or 2; 0 none
    void set_rx_enabled(bool enable);
    void rx_dma_start(uint8_t* buffer, size_t size);
    // Stops the receive DMA; the number of bytes it wrote.
    size_t rx_dma_stop();
    uint8_t rx_ordered_set() const;
    void tx(uint8_t ordered_set, std::span<const uint8_t> bytes);
    // Reads and clears the status flags (the interrupt handler).
    uint32_t take_flags();

    // ---- faults and observation ----
    // The next `count` transmissions end discarded or aborted.
    void set_tx_fault(UcpdTxFault fault, uint32_t count);
    std::vector<UcpdTxRecord> transmissions() const;
    void clear_transmissions();
    bool rx_enabled() const;
    uint8_t selected_cc() const;
    bool rx_armed() const;

private:
    void raise_locked(uint32_t flags);

    const uint32_t irq_;
    const IrqRaiser raiser_;
    const ClockUs clock_;
    mutable std::mutex mutex_;
    UcpdPartner* partner_ = nullptr;
    uint8_t cc_[2] = {0, 0};
    bool typec_interrupt_ = false;
    bool typec_latched_ = false;
    uint8_t line_ = 0;
    bool rx_enabled_ = false;
    uint8_t* rx_buffer_ = nullptr;
    size_t rx_capacity_ = 0;
    size_t rx_size_ = 0;
    bool rx_armed_ = false;
    uint8_t rx_ordered_set_ = 0;
    uint32_t flags_ = 0;
    UcpdTxFault tx_fault_ = UcpdTxFault::None;
    uint32_t tx_fault_count_ = 0;
    std::deque<UcpdTxRecord> transmissions_;
};

} // namespace host_models
