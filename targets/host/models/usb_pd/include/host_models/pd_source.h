#pragma once
// A USB Type-C charger with an optional Power Delivery source, on the far end of the UCPD's cable.
//
// - Attach presents Rp (its level tells the Type-C current) on CC1 or CC2 and switches VBUS to
//   5 V; detach removes both.
// - A PD source sends Source_Capabilities (fixed and PPS objects) every 150 ms of the simulation
//   clock until one is acknowledged, then waits for a Request. It acknowledges every sink message
//   with GoodCRC (with the sink's message id) and checks the ids of the GoodCRCs it gets back.
// - A Request is checked against the offered object (position, currents, PPS voltage); a valid
//   one is accepted and, after the transition time, VBUS moves to the new voltage and PS_RDY
//   follows. An invalid one is rejected.
// - A PPS contract that gets no new Request within 15 s ends in a hard reset. A hard reset takes
//   VBUS to 0 V for a while, then back to 5 V, and negotiation starts again.
// - Tests can make it send Get_Sink_Cap, any raw message (unsupported, extended, malformed) and
//   hard resets, speak revision 2.0, or ignore the sink (no GoodCRC).
// Protocol waits (GoodCRC, a free receive buffer) run on real time; PD's microsecond timings are
// measured, not enforced. Negotiation steps (capabilities, transition, keep-alive) follow the
// simulation clock.

#include "host_models/ucpd.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace host_models {

// PD message types used by the model.
enum : uint8_t {
    PdControlGoodCrc = 1,
    PdControlAccept = 3,
    PdControlReject = 4,
    PdControlPing = 5,
    PdControlPsRdy = 6,
    PdControlGetSourceCap = 7,
    PdControlGetSinkCap = 8,
    PdControlSoftReset = 13,
    PdControlNotSupported = 16,
    PdDataSourceCapabilities = 1,
    PdDataRequest = 2,
    PdDataSinkCapabilities = 4,
    PdDataVendorDefined = 15,
};

enum : uint8_t {
    PdRevision20 = 1,
    PdRevision30 = 2,
};

// A message header as the wire carries it (little-endian, 16 bits).
struct PdHeader {
    uint8_t type = 0;
    bool dfp = false;
    uint8_t revision = PdRevision30;
    bool source = false;
    uint8_t id = 0;
    uint8_t objects = 0;
    bool extended = false;

    uint16_t encode() const;
    static PdHeader decode(uint16_t raw);
};

// Power data objects as a source offers them.
uint32_t pd_fixed_pdo(uint32_t millivolts, uint32_t milliamps);
uint32_t pd_pps_apdo(uint32_t min_millivolts, uint32_t max_millivolts, uint32_t milliamps);

struct PdSourceProfile {
    std::string name;
    uint8_t rp_level = 3;       // 1 default USB, 2 1.5 A, 3 3.0 A
    std::vector<uint32_t> pdos; // empty: no Power Delivery
    uint8_t revision = PdRevision30;
};

// The chargers a person can plug in.
PdSourceProfile pd_profile_5v();             // "5V": 5 V 3 A
PdSourceProfile pd_profile_5v_9v_pps();      // "5V9VPPS": 5 V 3 A, 9 V 3 A, PPS 3.3-11 V 3 A
PdSourceProfile pd_profile_type_c_1a5();     // "TypeC1.5A": Rp 1.5 A, no PD
PdSourceProfile pd_profile_type_c_default(); // "TypeC": default USB current, no PD

struct PdContract {
    bool explicit_contract = false;
    bool pps = false;
    uint8_t position = 0;
    uint32_t voltage_mv = 0;
    uint32_t current_ma = 0;
};

struct PdLogEntry {
    uint64_t time_us;
    bool from_sink;
    uint8_t ordered_set;
    std::vector<uint8_t> bytes;
};

class PdSourceModel final : public UcpdPartner {
public:
    static constexpr uint32_t kCapsPeriodMs = 150;
    static constexpr uint32_t kTransitionMs = 50;
    static constexpr uint32_t kPpsTimeoutMs = 15000;
    static constexpr uint32_t kHardResetOffMs = 700;
    static constexpr uint32_t kGoodCrcWaitMs = 200; // real time
    static constexpr int kRetries = 2;

    // VBUS as it changes: voltage (0 = off) and the current the source allows.
    using VbusListener = void (*)(uint32_t millivolts, uint32_t max_milliamps, void* context);
    using ClockUs = uint64_t (*)();

    PdSourceModel(UcpdModel& ucpd, ClockUs clock);
    ~PdSourceModel() override;
    PdSourceModel(const PdSourceModel&) = delete;
    PdSourceModel& operator=(const PdSourceModel&) = delete;

    void set_vbus_listener(VbusListener listener, void* context);
    void start();
    void stop();

    // ---- the cable ----
    void plug(const PdSourceProfile& profile, uint8_t cc_line = 1);
    void unplug();
    bool plugged() const;
    PdSourceProfile profile() const;
    uint8_t cc_line() const;

    // ---- the source's own actions ----
    void send_hard_reset();
    void send_get_sink_cap();
    // Any message: the header's id is replaced by the source's message counter unless `keep_id`.
    void send_raw(uint16_t header, std::span<const uint8_t> payload, bool keep_id = false);
    // A message whose CRC fails at the sink.
    void send_corrupted(uint16_t header, std::span<const uint8_t> payload);
    // While set, sink messages get no GoodCRC and are not acted upon.
    void set_ignore_sink(bool ignore);

    // ---- observation ----
    PdContract contract() const;
    std::vector<PdLogEntry> log() const;
    void clear_log();
    // Messages the sink sent (GoodCRC left out), in order.
    std::vector<PdLogEntry> sink_messages() const;
    std::vector<uint32_t> sink_capabilities() const;
    std::vector<std::string> errors() const;
    uint32_t hard_resets() const;
    uint32_t vbus_mv() const;
    // Longest time from a source message to the sink's GoodCRC, in microseconds of real time.
    uint64_t max_goodcrc_latency_us() const;
    // Waits up to `timeout_ms` (real time) for an explicit contract at `voltage_mv`.
    bool wait_contract(uint32_t voltage_mv, uint32_t timeout_ms) const;
    // Waits up to `timeout_ms` (real time) until the sink has sent `count` messages of `type`
    // (data messages when `data`).
    bool wait_sink_message(uint8_t type, bool data, size_t count, uint32_t timeout_ms) const;

    // ---- UcpdPartner ----
    void ucpd_received(uint8_t ordered_set, std::span<const uint8_t> bytes) override;

private:
    enum class State : uint8_t { Detached, TypeCOnly, SendCapabilities, WaitRequest, Transition, Ready, HardResetOff };
    struct Inbound {
        uint8_t ordered_set;
        std::vector<uint8_t> bytes;
    };
    struct Action {
        enum Kind : uint8_t { HardReset, GetSinkCap, Raw, Corrupted } kind;
        std::vector<uint8_t> bytes;
        bool keep_id;
    };

    void thread_main();
    void run_due_locked(std::unique_lock<std::mutex>& lock);
    void handle_inbound_locked(std::unique_lock<std::mutex>& lock, const Inbound& message);
    void handle_request_locked(std::unique_lock<std::mutex>& lock, uint32_t rdo);
    void run_action_locked(std::unique_lock<std::mutex>& lock, const Action& action);
    // Sends a message and waits for its GoodCRC; false when none came.
    bool transmit_locked(
        std::unique_lock<std::mutex>& lock, uint8_t type, bool data, std::span<const uint32_t> objects);
    bool transmit_bytes_locked(
        std::unique_lock<std::mutex>& lock, std::vector<uint8_t> bytes, bool keep_id, bool crc_ok = true);
    UcpdDelivery deliver_unlocked(std::unique_lock<std::mutex>& lock, std::span<const uint8_t> bytes, bool crc_ok);
    void hard_reset_locked(std::unique_lock<std::mutex>& lock);
    void set_vbus_locked(uint32_t millivolts, uint32_t max_ma);
    void attach_locked();
    void error_locked(std::string what);
    void log_locked(bool from_sink, uint8_t ordered_set, std::span<const uint8_t> bytes);
    uint64_t next_deadline_locked() const;

    UcpdModel& ucpd_;
    const ClockUs clock_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::thread thread_;
    bool stop_ = false;

    VbusListener vbus_listener_ = nullptr;
    void* vbus_context_ = nullptr;
    bool plugged_ = false;
    PdSourceProfile profile_;
    uint8_t cc_line_ = 1;
    State state_ = State::Detached;
    uint64_t caps_due_us_ = 0;
    uint64_t transition_due_us_ = 0;
    uint64_t pps_deadline_us_ = 0;
    uint64_t vbus_restore_us_ = 0;
    uint8_t tx_id_ = 0;
    int last_rx_id_ = -1;
    bool ignore_sink_ = false;
    PdContract contract_;
    PdContract pending_;
    uint32_t vbus_mv_ = 0;
    std::deque<Inbound> inbox_;
    std::deque<Action> actions_;
    std::deque<PdLogEntry> log_;
    std::vector<uint32_t> sink_caps_;
    std::vector<std::string> errors_;
    uint32_t hard_resets_ = 0;
    uint64_t max_goodcrc_latency_us_ = 0;
};

} // namespace host_models
