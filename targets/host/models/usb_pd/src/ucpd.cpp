/*
 * Simulates the UCPD peripheral between sink firmware and a partner on the cable. The partner side
 * sets Rp levels and delivers messages into the one armed receive buffer; the sink side selects a
 * CC line, enables reception, arms the buffer and transmits. Both sides meet in flags_, which
 * gathers events and raises the interrupt until take_flags() empties it. To receive, the sink
 * needs a selected line with Rp, an enabled receiver and a freshly armed buffer for each message.
 */
#include "host_models/ucpd.h"

#include <algorithm>
#include <cstring>

namespace host_models {

namespace {
constexpr size_t kMaxTransmissions = 256;
} // namespace

UcpdModel::UcpdModel(uint32_t irq, IrqRaiser raiser, ClockUs clock)
    : irq_(irq)
    , raiser_(raiser)
    , clock_(clock) {}

// Flags add up until take_flags() clears them. The raiser is called with mutex_ held, so it must
// not call back into this model on the same thread.
void UcpdModel::raise_locked(uint32_t flags) {
    flags_ |= flags;
    if(raiser_) raiser_(irq_);
}

// ---- the cable ------------------------------------------------------------------------------

void UcpdModel::set_partner(UcpdPartner* partner) {
    std::lock_guard<std::mutex> lock(mutex_);
    partner_ = partner;
}

void UcpdModel::set_rp(uint8_t cc1_level, uint8_t cc2_level) {
    std::lock_guard<std::mutex> lock(mutex_);
    cc1_level = std::min<uint8_t>(cc1_level, 3);
    cc2_level = std::min<uint8_t>(cc2_level, 3);
    // Setting the same levels again raises no event. With the interrupt off, several changes leave
    // a single latched event, which set_typec_interrupt() raises when enabled.
    if(cc_[0] == cc1_level && cc_[1] == cc2_level) return;
    cc_[0] = cc1_level;
    cc_[1] = cc2_level;
    if(typec_interrupt_)
        raise_locked(UcpdFlagTypeCEvent);
    else
        typec_latched_ = true;
}

UcpdDelivery UcpdModel::deliver(uint8_t ordered_set, std::span<const uint8_t> bytes, bool crc_ok) {
    std::lock_guard<std::mutex> lock(mutex_);
    if(!rx_enabled_ || line_ == 0 || cc_[line_ - 1] == 0) return UcpdDelivery::NotListening;
    // Busy asks the partner to try again: the previous message used up the buffer and
    // rx_dma_start() has not armed it since.
    if(!rx_armed_ || !rx_buffer_) return UcpdDelivery::Busy;
    const size_t n = std::min(bytes.size(), rx_capacity_);
    std::memcpy(rx_buffer_, bytes.data(), n);
    rx_size_ = n;
    rx_armed_ = false;
    rx_ordered_set_ = ordered_set;
    uint32_t flags = UcpdFlagRxOrderedSet | UcpdFlagRxDone;
    // An oversized message is cut to the buffer and flagged, yet still counts as Taken: 40 bytes
    // into a 32-byte buffer store 32.
    if(!crc_ok || bytes.size() > rx_capacity_) flags |= UcpdFlagRxError;
    raise_locked(flags);
    return UcpdDelivery::Taken;
}

bool UcpdModel::deliver_hard_reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Needs neither a selected line nor an armed buffer, unlike deliver().
    if(!rx_enabled_) return false;
    raise_locked(UcpdFlagRxHardReset);
    return true;
}

// ---- the microcontroller --------------------------------------------------------------------

void UcpdModel::init_sink() {
    // Resets the sink's side only. The Rp levels and the partner belong to the cable and stay, so
    // a source already attached shows up through read_cc().
    std::lock_guard<std::mutex> lock(mutex_);
    typec_interrupt_ = false;
    typec_latched_ = false;
    line_ = 0;
    rx_enabled_ = false;
    rx_armed_ = false;
    rx_buffer_ = nullptr;
    flags_ = 0;
}

void UcpdModel::read_cc(uint8_t* cc1, uint8_t* cc2) const {
    std::lock_guard<std::mutex> lock(mutex_);
    *cc1 = cc_[0];
    *cc2 = cc_[1];
}

void UcpdModel::set_typec_interrupt(bool enable) {
    std::lock_guard<std::mutex> lock(mutex_);
    typec_interrupt_ = enable;
    if(enable && typec_latched_) {
        typec_latched_ = false;
        raise_locked(UcpdFlagTypeCEvent);
    }
}

void UcpdModel::select_cc(uint8_t line) {
    std::lock_guard<std::mutex> lock(mutex_);
    line_ = line <= 2 ? line : 0;
}

void UcpdModel::set_rx_enabled(bool enable) {
    std::lock_guard<std::mutex> lock(mutex_);
    rx_enabled_ = enable;
}

// The caller keeps ownership of buffer, which must stay valid until it is filled or rx_dma_stop()
// is called. A null or empty buffer leaves reception disarmed.
void UcpdModel::rx_dma_start(uint8_t* buffer, size_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    rx_buffer_ = buffer;
    rx_capacity_ = size;
    rx_size_ = 0;
    rx_armed_ = buffer != nullptr && size > 0;
}

size_t UcpdModel::rx_dma_stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    rx_armed_ = false;
    return rx_size_;
}

uint8_t UcpdModel::rx_ordered_set() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return rx_ordered_set_;
}

void UcpdModel::tx(uint8_t ordered_set, std::span<const uint8_t> bytes) {
    UcpdPartner* partner = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const bool faulted = tx_fault_count_ > 0 && tx_fault_ != UcpdTxFault::None;
        if(transmissions_.size() >= kMaxTransmissions) transmissions_.pop_front();
        transmissions_.push_back({clock_(), ordered_set, std::vector<uint8_t>(bytes.begin(), bytes.end()), !faulted});
        // A faulted transmission is recorded as failed, uses up one count and does not reach the
        // partner.
        if(faulted) {
            tx_fault_count_--;
            raise_locked(tx_fault_ == UcpdTxFault::Discard ? UcpdFlagTxDiscarded : UcpdFlagTxAborted);
            return;
        }
        if(line_ != 0 && cc_[line_ - 1] != 0) partner = partner_;
        raise_locked(UcpdFlagTxDone);
    }
    // Called with mutex_ released. PdSourceModel takes its own mutex here and holds that same
    // mutex when it calls set_rp(), so keeping this one locked could deadlock. Without Rp on the
    // selected line TxDone is raised all the same.
    if(partner) partner->ucpd_received(ordered_set, bytes);
}

uint32_t UcpdModel::take_flags() {
    std::lock_guard<std::mutex> lock(mutex_);
    const uint32_t flags = flags_;
    flags_ = 0;
    return flags;
}

// ---- faults and observation -----------------------------------------------------------------

void UcpdModel::set_tx_fault(UcpdTxFault fault, uint32_t count) {
    std::lock_guard<std::mutex> lock(mutex_);
    tx_fault_ = fault;
    tx_fault_count_ = fault == UcpdTxFault::None ? 0 : count;
}

std::vector<UcpdTxRecord> UcpdModel::transmissions() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {transmissions_.begin(), transmissions_.end()};
}

void UcpdModel::clear_transmissions() {
    std::lock_guard<std::mutex> lock(mutex_);
    transmissions_.clear();
}

bool UcpdModel::rx_enabled() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return rx_enabled_;
}

uint8_t UcpdModel::selected_cc() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return line_;
}

bool UcpdModel::rx_armed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return rx_armed_;
}

} // namespace host_models
