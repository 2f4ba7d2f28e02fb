/*
 * Plays a USB Power Delivery charger at the far end of the cable from a UcpdModel. The thread run
 * by start() negotiates: it takes sink messages from inbox_, test requests from actions_ and timed
 * steps from the state's deadline, one at a time. Plugging and unplugging act at once on the
 * caller's thread, while ucpd_received only logs and queues what the sink sends. These paths share
 * mutex_, which is released while a message is delivered or a GoodCRC awaited, so members may
 * change across a transmission. GoodCRC waits run in real time, negotiation deadlines on clock_.
 */
#include "host_models/pd_source.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace host_models {

namespace {

using SteadyClock = std::chrono::steady_clock;
// Once log_ holds 1024 entries, log_locked drops the oldest for each new one, so counts taken from
// the log cover only what is still held.
constexpr size_t kMaxLog = 1024;
constexpr uint32_t kSafe5VMv = 5000;
constexpr auto kBusyPoll = std::chrono::microseconds(200);
// Longest single wait while a deadline is pending. Deadlines are in clock_ time but the condition
// variable waits in real time, so a clock_ that jumps ahead is noticed after about 5 ms instead of
// the full remaining time.
constexpr uint64_t kWaitSliceUs = 5000;

uint32_t rp_current_ma(uint8_t level) {
    switch(level) {
    case 2:
        return 1500;
    case 3:
        return 3000;
    default:
        return 500;
    }
}

uint32_t read_u32(std::span<const uint8_t> bytes, size_t offset) {
    return static_cast<uint32_t>(bytes[offset]) | (static_cast<uint32_t>(bytes[offset + 1]) << 8) |
           (static_cast<uint32_t>(bytes[offset + 2]) << 16) | (static_cast<uint32_t>(bytes[offset + 3]) << 24);
}

void put_u16(std::vector<uint8_t>& bytes, uint16_t value) {
    bytes.push_back(static_cast<uint8_t>(value));
    bytes.push_back(static_cast<uint8_t>(value >> 8));
}

void put_u32(std::vector<uint8_t>& bytes, uint32_t value) {
    for(int i = 0; i < 4; i++)
        bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

bool is_fixed(uint32_t pdo) {
    return (pdo >> 30) == 0;
}

// Type 3 in the top two bits marks an augmented object and the next two bits must be 0 for PPS.
// Other augmented kinds match neither test, so a Request for them is rejected.
bool is_pps(uint32_t pdo) {
    return (pdo >> 30) == 3 && ((pdo >> 28) & 0x3) == 0;
}

} // namespace

// ---- wire elements --------------------------------------------------------------------------

uint16_t PdHeader::encode() const {
    // Masking keeps an oversized value out of the neighbouring fields. Type 1 with dfp, revision
    // 2, source, id 0 and one object gives 0x11A1.
    return static_cast<uint16_t>((type & 0x1F) | (dfp ? 1u << 5 : 0) | ((revision & 0x3u) << 6) |
                                 (source ? 1u << 8 : 0) | ((id & 0x7u) << 9) | ((objects & 0x7u) << 12) |
                                 (extended ? 1u << 15 : 0));
}

PdHeader PdHeader::decode(uint16_t raw) {
    PdHeader h;
    h.type = raw & 0x1F;
    h.dfp = (raw >> 5) & 1;
    h.revision = (raw >> 6) & 0x3;
    h.source = (raw >> 8) & 1;
    h.id = (raw >> 9) & 0x7;
    h.objects = (raw >> 12) & 0x7;
    h.extended = (raw >> 15) & 1;
    return h;
}

// Units are 50 mV and 10 mA, rounded down: 9000 mV and 3000 mA become 180 in bits 10-19 and 300 in
// bits 0-9. Ten bits hold at most 51150 mV and 10230 mA.
uint32_t pd_fixed_pdo(uint32_t millivolts, uint32_t milliamps) {
    // Unconstrained power, USB communications capable.
    return (1u << 27) | (1u << 26) | ((millivolts / 50) & 0x3FF) << 10 | ((milliamps / 10) & 0x3FF);
}

// Voltage limits count in 100 mV and the current in 50 mA: 3300 to 11000 mV at 3000 mA is stored
// as 33, 110 and 60.
uint32_t pd_pps_apdo(uint32_t min_millivolts, uint32_t max_millivolts, uint32_t milliamps) {
    return (3u << 30) | ((max_millivolts / 100) & 0xFF) << 17 | ((min_millivolts / 100) & 0xFF) << 8 |
           ((milliamps / 50) & 0x7F);
}

PdSourceProfile pd_profile_5v() {
    return {"5V", 3, {pd_fixed_pdo(5000, 3000)}, PdRevision30};
}

PdSourceProfile pd_profile_5v_9v_pps() {
    return {"5V9VPPS", 3, {pd_fixed_pdo(5000, 3000), pd_fixed_pdo(9000, 3000), pd_pps_apdo(3300, 11000, 3000)},
        PdRevision30};
}

// With no power objects attach_locked settles in TypeCOnly, so this source shows Rp and VBUS but
// sends no capabilities.
PdSourceProfile pd_profile_type_c_1a5() {
    return {"TypeC1.5A", 2, {}, PdRevision30};
}

PdSourceProfile pd_profile_type_c_default() {
    return {"TypeC", 1, {}, PdRevision30};
}

// ---- life -----------------------------------------------------------------------------------

PdSourceModel::PdSourceModel(UcpdModel& ucpd, ClockUs clock)
    : ucpd_(ucpd)
    , clock_(clock) {
    ucpd_.set_partner(this);
}

PdSourceModel::~PdSourceModel() {
    // The thread uses ucpd_ until it is joined, so it has to end before the model withdraws as
    // partner.
    stop();
    ucpd_.set_partner(nullptr);
}

// The listener runs with mutex_ held, on whichever thread changes VBUS. It must not call back into
// this model, because mutex_ is not recursive and the call would deadlock.
void PdSourceModel::set_vbus_listener(VbusListener listener, void* context) {
    std::lock_guard<std::mutex> lock(mutex_);
    vbus_listener_ = listener;
    vbus_context_ = context;
}

void PdSourceModel::start() {
    std::lock_guard<std::mutex> lock(mutex_);
    // A second start() while the thread exists does nothing. After stop() has joined it, start()
    // runs it again with the plug and negotiation state kept.
    if(thread_.joinable()) return;
    stop_ = false;
    thread_ = std::thread([this] { thread_main(); });
}

void PdSourceModel::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    // Joined outside the lock, because thread_main needs mutex_ to wake, see stop_ and return.
    if(thread_.joinable()) thread_.join();
}

// ---- the cable ------------------------------------------------------------------------------

void PdSourceModel::plug(const PdSourceProfile& profile, uint8_t cc_line) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Swapping chargers without unplug() still passes through no Rp and 0 V, so the UCPD model and
    // the VBUS listener go through a detach first.
    if(plugged_) {
        ucpd_.set_rp(0, 0);
        set_vbus_locked(0, 0);
    }
    plugged_ = true;
    profile_ = profile;
    cc_line_ = cc_line == 2 ? 2 : 1;
    inbox_.clear();
    attach_locked();
    changed_.notify_all();
}

// Takes effect at once. A transmission under way checks plugged_ before its next attempt and gives
// up, and actions that the thread reaches while unplugged are discarded.
void PdSourceModel::unplug() {
    std::lock_guard<std::mutex> lock(mutex_);
    plugged_ = false;
    state_ = State::Detached;
    contract_ = {};
    inbox_.clear();
    ucpd_.set_rp(0, 0);
    set_vbus_locked(0, 0);
    changed_.notify_all();
}

// Common start for plug() and for the return of VBUS after a hard reset. Only one CC line gets Rp,
// and the first capabilities go out one kCapsPeriodMs later.
void PdSourceModel::attach_locked() {
    const uint8_t level = profile_.rp_level;
    ucpd_.set_rp(cc_line_ == 1 ? level : 0, cc_line_ == 2 ? level : 0);
    set_vbus_locked(kSafe5VMv, rp_current_ma(level));
    contract_ = {false, false, 0, kSafe5VMv, rp_current_ma(level)};
    tx_id_ = 0;
    // No 3-bit id equals -1, so the sink's first message is not mistaken for a retry, even with id
    // 0.
    last_rx_id_ = -1;
    if(profile_.pdos.empty()) {
        state_ = State::TypeCOnly;
    } else {
        state_ = State::SendCapabilities;
        caps_due_us_ = clock_() + kCapsPeriodMs * 1000ull;
    }
}

bool PdSourceModel::plugged() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return plugged_;
}

PdSourceProfile PdSourceModel::profile() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return profile_;
}

uint8_t PdSourceModel::cc_line() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return cc_line_;
}

void PdSourceModel::set_vbus_locked(uint32_t millivolts, uint32_t max_ma) {
    vbus_mv_ = millivolts;
    if(vbus_listener_) vbus_listener_(millivolts, max_ma, vbus_context_);
}

// ---- requests from tests --------------------------------------------------------------------

void PdSourceModel::send_hard_reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only queued here. The thread sends it later, so the call can return before the sink has seen
    // anything.
    actions_.push_back({Action::HardReset, {}, false});
    changed_.notify_all();
}

void PdSourceModel::send_get_sink_cap() {
    std::lock_guard<std::mutex> lock(mutex_);
    actions_.push_back({Action::GetSinkCap, {}, false});
    changed_.notify_all();
}

// With keep_id the message id goes out as given and tx_id_ is left alone, so a test can repeat or
// skip ids. Otherwise the id bits are overwritten on sending.
void PdSourceModel::send_raw(uint16_t header, std::span<const uint8_t> payload, bool keep_id) {
    std::vector<uint8_t> bytes;
    put_u16(bytes, header);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    std::lock_guard<std::mutex> lock(mutex_);
    actions_.push_back({Action::Raw, std::move(bytes), keep_id});
    changed_.notify_all();
}

void PdSourceModel::send_corrupted(uint16_t header, std::span<const uint8_t> payload) {
    std::vector<uint8_t> bytes;
    put_u16(bytes, header);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    std::lock_guard<std::mutex> lock(mutex_);
    actions_.push_back({Action::Corrupted, std::move(bytes), false});
    changed_.notify_all();
}

void PdSourceModel::set_ignore_sink(bool ignore) {
    std::lock_guard<std::mutex> lock(mutex_);
    ignore_sink_ = ignore;
}

// ---- observation ----------------------------------------------------------------------------

PdContract PdSourceModel::contract() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return contract_;
}

std::vector<PdLogEntry> PdSourceModel::log() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {log_.begin(), log_.end()};
}

void PdSourceModel::clear_log() {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.clear();
}

std::vector<PdLogEntry> PdSourceModel::sink_messages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<PdLogEntry> out;
    for(const PdLogEntry& entry : log_) {
        if(!entry.from_sink || entry.bytes.size() < 2) continue;
        const PdHeader h = PdHeader::decode(static_cast<uint16_t>(entry.bytes[0] | (entry.bytes[1] << 8)));
        if(h.objects == 0 && h.type == PdControlGoodCrc && !h.extended) continue;
        out.push_back(entry);
    }
    return out;
}

std::vector<uint32_t> PdSourceModel::sink_capabilities() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sink_caps_;
}

std::vector<std::string> PdSourceModel::errors() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
}

uint32_t PdSourceModel::hard_resets() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return hard_resets_;
}

uint32_t PdSourceModel::vbus_mv() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return vbus_mv_;
}

uint64_t PdSourceModel::max_goodcrc_latency_us() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return max_goodcrc_latency_us_;
}

bool PdSourceModel::wait_contract(uint32_t voltage_mv, uint32_t timeout_ms) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
        [&] { return contract_.explicit_contract && contract_.voltage_mv == voltage_mv; });
}

// Counts over the whole log at each wake-up, so messages from before the call count too, and so
// does each retry. A message counts on arrival, which may be before the thread has acted on it.
// The timeout is real time, not clock_.
bool PdSourceModel::wait_sink_message(uint8_t type, bool data, size_t count, uint32_t timeout_ms) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
        size_t seen = 0;
        for(const PdLogEntry& entry : log_) {
            if(!entry.from_sink || entry.bytes.size() < 2) continue;
            const PdHeader h = PdHeader::decode(static_cast<uint16_t>(entry.bytes[0] | (entry.bytes[1] << 8)));
            if(h.type == type && (h.objects > 0) == data && !h.extended) seen++;
        }
        return seen >= count;
    });
}

void PdSourceModel::error_locked(std::string what) {
    errors_.push_back(std::move(what));
    changed_.notify_all();
}

void PdSourceModel::log_locked(bool from_sink, uint8_t ordered_set, std::span<const uint8_t> bytes) {
    if(log_.size() >= kMaxLog) log_.pop_front();
    log_.push_back({clock_(), from_sink, ordered_set, std::vector<uint8_t>(bytes.begin(), bytes.end())});
    changed_.notify_all();
}

// ---- the sink's messages --------------------------------------------------------------------

void PdSourceModel::ucpd_received(uint8_t ordered_set, std::span<const uint8_t> bytes) {
    // This runs on the thread that called UcpdModel::tx. The answer comes later from thread_main,
    // or, for a GoodCRC, a waiting transmission picks it out of inbox_.
    std::lock_guard<std::mutex> lock(mutex_);
    log_locked(true, ordered_set, bytes);
    if(!plugged_) return;
    if(ignore_sink_ && bytes.size() >= 2) {
        const PdHeader h = PdHeader::decode(static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)));
        // GoodCRC still passes, so the source's own messages get acknowledged. Everything else
        // stays in the log but gets neither GoodCRC nor answer.
        if(!(h.objects == 0 && h.type == PdControlGoodCrc)) return;
    }
    inbox_.push_back({ordered_set, std::vector<uint8_t>(bytes.begin(), bytes.end())});
    changed_.notify_all();
}

// Checks the message, acknowledges it, then acts on it. The lock opens during the acknowledgement,
// so message must live outside inbox_.
void PdSourceModel::handle_inbound_locked(std::unique_lock<std::mutex>& lock, const Inbound& message) {
    if(message.bytes.size() < 2) {
        error_locked("sink message shorter than a header");
        return;
    }
    const PdHeader h = PdHeader::decode(static_cast<uint16_t>(message.bytes[0] | (message.bytes[1] << 8)));
    if(h.objects == 0 && h.type == PdControlGoodCrc && !h.extended) return; // late: its wait is over
    if(message.ordered_set != UcpdOrderedSetSop) return;
    // The header's object count fixes the length: one object needs 6 bytes, seven need 30. The
    // read_u32 calls below rely on this check.
    if(message.bytes.size() != 2 + 4u * h.objects) {
        error_locked("sink message length does not match its header");
        return;
    }
    // Recorded only; the message is still acknowledged and handled.
    if(h.source || h.dfp) error_locked("sink message claims the source or DFP role");

    // GoodCRC first, with the sink's message id.
    PdHeader ack;
    ack.type = PdControlGoodCrc;
    ack.source = true;
    ack.dfp = true;
    ack.revision = profile_.revision;
    ack.id = h.id;
    std::vector<uint8_t> bytes;
    put_u16(bytes, ack.encode());
    if(deliver_unlocked(lock, bytes, true) != UcpdDelivery::Taken) error_locked("GoodCRC for the sink not delivered");
    log_locked(false, UcpdOrderedSetSop, bytes);

    // Checked after the GoodCRC, since a sink that missed the first one needs another. A Request
    // sent twice with id 3 gets two GoodCRCs but one Accept.
    if(h.id == last_rx_id_) return; // a retry of a message already handled
    last_rx_id_ = h.id;
    if(h.extended || h.objects == 0) return; // control messages and the rest are only logged
    const std::span<const uint8_t> payload(message.bytes.data() + 2, message.bytes.size() - 2);
    if(h.type == PdDataRequest && h.objects == 1) {
        handle_request_locked(lock, read_u32(payload, 0));
    } else if(h.type == PdDataSinkCapabilities) {
        sink_caps_.clear();
        for(size_t i = 0; i < h.objects; i++)
            sink_caps_.push_back(read_u32(payload, 4 * i));
        changed_.notify_all();
    }
}

void PdSourceModel::handle_request_locked(std::unique_lock<std::mutex>& lock, uint32_t rdo) {
    // A Request is taken after acknowledged capabilities or to change a running contract. One that
    // comes during a transition is rejected.
    if(state_ != State::WaitRequest && state_ != State::Ready) {
        error_locked("Request outside a negotiation");
        transmit_locked(lock, PdControlReject, false, {});
        return;
    }
    // Positions count from 1, so 0 is invalid, as is a number above the count of offered objects.
    const uint32_t position = rdo >> 28;
    PdContract offer;
    bool valid = position >= 1 && position <= profile_.pdos.size();
    char what[96] = "";
    if(!valid) {
        std::snprintf(what, sizeof(what), "Request for object %u of %zu", position, profile_.pdos.size());
    } else {
        const uint32_t pdo = profile_.pdos[position - 1];
        offer.explicit_contract = true;
        offer.position = static_cast<uint8_t>(position);
        if(is_fixed(pdo)) {
            const uint32_t operating = ((rdo >> 10) & 0x3FF) * 10;
            const uint32_t maximum = (rdo & 0x3FF) * 10;
            const uint32_t offered = (pdo & 0x3FF) * 10;
            offer.voltage_mv = ((pdo >> 10) & 0x3FF) * 50;
            offer.current_ma = operating;
            // Operating current must fit the offer; the maximum may exceed it only with the
            // mismatch bit. Against 3000 mA, 3500 mA in both fields fails, while 2000 mA operating
            // with 3500 mA maximum passes if the bit is set.
            const bool mismatch = (rdo >> 26) & 1;
            valid = operating <= offered && (maximum <= offered || mismatch);
            if(!valid)
                std::snprintf(what, sizeof(what), "fixed Request %u/%u mA over %u mA", operating, maximum, offered);
        } else if(is_pps(pdo)) {
            offer.pps = true;
            // Requests count in 20 mV and 50 mA steps, unlike the offer's 100 mV limits: 450 and
            // 40 mean 9000 mV and 2000 mA.
            offer.voltage_mv = ((rdo >> 9) & 0xFFF) * 20;
            offer.current_ma = (rdo & 0x7F) * 50;
            const uint32_t min_mv = ((pdo >> 8) & 0xFF) * 100;
            const uint32_t max_mv = ((pdo >> 17) & 0xFF) * 100;
            const uint32_t offered = (pdo & 0x7F) * 50;
            valid = offer.voltage_mv >= min_mv && offer.voltage_mv <= max_mv && offer.current_ma <= offered;
            if(!valid)
                std::snprintf(what, sizeof(what), "PPS Request %u mV %u mA outside the offer", offer.voltage_mv,
                    offer.current_ma);
        } else {
            valid = false;
            std::snprintf(what, sizeof(what), "Request for an object the source does not offer");
        }
    }
    // This alone does not cause a Reject; an otherwise valid Request is still accepted, with the
    // error on record.
    if(!(rdo & (1u << 25))) error_locked("Request without USB communications capable");
    if(!valid) {
        // State, contract and VBUS stay as they are, so the sink may follow with another Request.
        error_locked(what);
        transmit_locked(lock, PdControlReject, false, {});
        return;
    }
    // Without a GoodCRC for the Accept the contract and VBUS do not move. Otherwise the offer
    // waits in pending_ until the transition time is over.
    if(!transmit_locked(lock, PdControlAccept, false, {})) return;
    pending_ = offer;
    state_ = State::Transition;
    transition_due_us_ = clock_() + kTransitionMs * 1000ull;
}

// ---- the source's own steps -----------------------------------------------------------------

void PdSourceModel::run_action_locked(std::unique_lock<std::mutex>& lock, const Action& action) {
    if(!plugged_) return;
    switch(action.kind) {
    case Action::HardReset:
        hard_reset_locked(lock);
        return;
    case Action::GetSinkCap:
        transmit_locked(lock, PdControlGetSinkCap, false, {});
        return;
    case Action::Raw:
        transmit_bytes_locked(lock, action.bytes, action.keep_id);
        return;
    case Action::Corrupted:
        transmit_bytes_locked(lock, action.bytes, false, false);
        return;
    }
}

// Signals the reset, cuts VBUS and leaves it to run_due_locked to attach again after
// kHardResetOffMs. VBUS is cut whether or not the sink's receiver was enabled.
void PdSourceModel::hard_reset_locked(std::unique_lock<std::mutex>& lock) {
    hard_resets_++;
    lock.unlock();
    ucpd_.deliver_hard_reset();
    lock.lock();
    log_locked(false, 0xFF, {});
    contract_ = {};
    set_vbus_locked(0, 0);
    state_ = State::HardResetOff;
    vbus_restore_us_ = clock_() + kHardResetOffMs * 1000ull;
    tx_id_ = 0;
    last_rx_id_ = -1;
}

// Returns a clock_ time, or 0 for none. A fixed contract has nothing to time out, and in
// WaitRequest the source waits for a Request without limit.
uint64_t PdSourceModel::next_deadline_locked() const {
    switch(state_) {
    case State::SendCapabilities:
        return caps_due_us_;
    case State::Transition:
        return transition_due_us_;
    case State::Ready:
        return contract_.pps ? pps_deadline_us_ : 0;
    case State::HardResetOff:
        return vbus_restore_us_;
    default:
        return 0;
    }
}

void PdSourceModel::run_due_locked(std::unique_lock<std::mutex>& lock) {
    const uint64_t now = clock_();
    switch(state_) {
    case State::SendCapabilities:
        if(transmit_locked(lock, PdDataSourceCapabilities, true, profile_.pdos)) {
            // The lock was open while sending, so unplug() or plug() may have moved state_, and
            // that change must not be overwritten. A Request that arrived meanwhile sits in inbox_
            // until this returns and then finds WaitRequest.
            if(state_ == State::SendCapabilities) state_ = State::WaitRequest;
        } else if(state_ == State::SendCapabilities) {
            caps_due_us_ = clock_() + kCapsPeriodMs * 1000ull;
        }
        return;
    case State::Transition: {
        const uint32_t current = pending_.current_ma;
        // VBUS and the contract change before PS_RDY goes out, so a sink that sees PS_RDY finds
        // the new voltage in place.
        set_vbus_locked(pending_.voltage_mv, current);
        contract_ = pending_;
        state_ = State::Ready;
        // Each accepted Request passes through here, which is how a PPS sink renews its deadline;
        // a rejected one does not renew it.
        pps_deadline_us_ = now + kPpsTimeoutMs * 1000ull;
        changed_.notify_all();
        transmit_locked(lock, PdControlPsRdy, false, {});
        return;
    }
    case State::Ready:
        error_locked("PPS keep-alive timeout");
        hard_reset_locked(lock);
        return;
    case State::HardResetOff:
        attach_locked();
        return;
    default:
        return;
    }
}

// True only once the sink's GoodCRC has matched. The id stays 0 here because transmit_bytes_locked
// fills it in, and the 3-bit count allows at most seven objects.
bool PdSourceModel::transmit_locked(
    std::unique_lock<std::mutex>& lock, uint8_t type, bool data, std::span<const uint32_t> objects) {
    PdHeader h;
    h.type = type;
    h.source = true;
    h.dfp = true;
    h.revision = profile_.revision;
    h.objects = static_cast<uint8_t>(data ? objects.size() : 0);
    std::vector<uint8_t> bytes;
    put_u16(bytes, h.encode());
    if(data) {
        for(uint32_t object : objects)
            put_u32(bytes, object);
    }
    return transmit_bytes_locked(lock, std::move(bytes), false);
}

UcpdDelivery PdSourceModel::deliver_unlocked(
    std::unique_lock<std::mutex>& lock, std::span<const uint8_t> bytes, bool crc_ok) {
    // The sink's thread may need mutex_ in ucpd_received before it can re-arm its buffer, so
    // holding the lock while polling Busy could block both sides.
    lock.unlock();
    const auto give_up = SteadyClock::now() + std::chrono::milliseconds(kGoodCrcWaitMs);
    UcpdDelivery delivery;
    while((delivery = ucpd_.deliver(UcpdOrderedSetSop, bytes, crc_ok)) == UcpdDelivery::Busy &&
          SteadyClock::now() < give_up) {
        std::this_thread::sleep_for(kBusyPoll);
    }
    lock.lock();
    return delivery;
}

// Sends up to kRetries + 1 times with the same id. A missing or wrongly numbered GoodCRC leads to
// the next attempt; an unplugged cable, a sink not listening or a buffer that stays busy ends it.
bool PdSourceModel::transmit_bytes_locked(
    std::unique_lock<std::mutex>& lock, std::vector<uint8_t> bytes, bool keep_id, bool crc_ok) {
    if(bytes.size() >= 2 && !keep_id) {
        PdHeader h = PdHeader::decode(static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)));
        h.id = tx_id_;
        const uint16_t raw = h.encode();
        bytes[0] = static_cast<uint8_t>(raw);
        bytes[1] = static_cast<uint8_t>(raw >> 8);
    }
    // The id is in header bits 9-11, bits 1-3 of the second byte: 0x0A there means id 5.
    const uint8_t id = bytes.size() >= 2 ? static_cast<uint8_t>((bytes[1] >> 1) & 0x7) : 0;
    for(int attempt = 0; attempt <= kRetries; attempt++) {
        if(!plugged_) return false;
        // Stale acknowledgements must not count for this message.
        std::erase_if(inbox_, [](const Inbound& m) {
            // The 0xF0 mask covers the object count and the extended bit, so a data message with
            // the same type number is kept. Messages other than GoodCRC stay queued for
            // thread_main.
            return m.bytes.size() == 2 && (m.bytes[0] & 0x1F) == PdControlGoodCrc && (m.bytes[1] & 0xF0) == 0;
        });
        const auto sent_at = SteadyClock::now();
        const UcpdDelivery delivery = deliver_unlocked(lock, bytes, crc_ok);
        log_locked(false, UcpdOrderedSetSop, bytes);
        if(delivery == UcpdDelivery::NotListening) return false;
        if(delivery == UcpdDelivery::Busy) {
            error_locked("the sink's receive buffer stayed busy");
            return false;
        }
        // A message with a bad CRC draws no GoodCRC, so there is nothing to wait for and its id is
        // not used up.
        if(!crc_ok) return false;
        // Measured from before delivery, so time spent on a busy buffer comes off the wait.
        const auto deadline = sent_at + std::chrono::milliseconds(kGoodCrcWaitMs);
        for(;;) {
            auto found = std::find_if(inbox_.begin(), inbox_.end(), [](const Inbound& m) {
                return m.bytes.size() == 2 && (m.bytes[0] & 0x1F) == PdControlGoodCrc && (m.bytes[1] & 0xF0) == 0;
            });
            if(found != inbox_.end()) {
                const uint8_t acked = (found->bytes[1] >> 1) & 0x7;
                inbox_.erase(found);
                if(acked == id) {
                    const uint64_t latency = static_cast<uint64_t>(
                        std::chrono::duration_cast<std::chrono::microseconds>(SteadyClock::now() - sent_at).count());
                    max_goodcrc_latency_us_ = std::max(max_goodcrc_latency_us_, latency);
                    // Moves on only after a matching GoodCRC and wraps from 7 to 0.
                    if(!keep_id) tx_id_ = static_cast<uint8_t>((tx_id_ + 1) & 0x7);
                    return true;
                }
                char what[64];
                std::snprintf(what, sizeof(what), "GoodCRC id %u for message %u", acked, id);
                error_locked(what);
                break;
            }
            // Log entries and other arrivals notify changed_ too, so each wake-up scans inbox_
            // again. Waiting also opens mutex_, which lets ucpd_received add the GoodCRC.
            if(stop_ || changed_.wait_until(lock, deadline) == std::cv_status::timeout) break;
        }
    }
    return false;
}

// Sink messages come before queued actions, and both before timed steps. After each one the loop
// starts over, since the handlers open the lock and may leave new input or another state behind.
void PdSourceModel::thread_main() {
    std::unique_lock<std::mutex> lock(mutex_);
    while(!stop_) {
        if(!inbox_.empty()) {
            // Moved out first, because handling opens the lock and edits inbox_, which could
            // invalidate a reference to its front.
            const Inbound message = std::move(inbox_.front());
            inbox_.pop_front();
            handle_inbound_locked(lock, message);
            continue;
        }
        if(!actions_.empty()) {
            const Action action = std::move(actions_.front());
            actions_.pop_front();
            run_action_locked(lock, action);
            continue;
        }
        const uint64_t deadline = next_deadline_locked();
        const uint64_t now = clock_();
        if(deadline != 0 && now >= deadline) {
            run_due_locked(lock);
            continue;
        }
        // No wake-up is lost here, as mutex_ has been held since stop_ and both queues were
        // checked.
        if(deadline == 0)
            changed_.wait(lock);
        else
            changed_.wait_for(lock, std::chrono::microseconds(std::min(deadline - now, kWaitSliceUs)));
    }
}

} // namespace host_models
