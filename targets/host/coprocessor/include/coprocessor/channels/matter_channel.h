// Channel 8: the device as one Matter on/off switch, and a simulated controller.
//
// Every frame is 284 bytes: a type byte, then a payload padded with zeros.
//   0 SwitchState        both ways: value 0 off, 1 on
//   1 SwitchStartupMode  from the main: 0 off, 1 on, 2 toggle, 3 last (kept; applied at boot)
//   2 Reset              from the main: every fabric is removed
//   3 Commission         from the main: opens the commissioning window (900 s) and answers
//                        PairingCodes at once (or after the reply delay set by the control)
//   4 PairingCodes       to the main: qr char[256] "MT:...", manual char[27], zero-terminated
//   5 CommissionStatus   to the main: 0 started, 1 complete, 2 failed
//   6 FabricCountUpdate  to the main: the number of fabrics
//   7 InitDone           to the main: 0 operational, 1 inoperative
// Frames of another size, type or value are counted as bad and change nothing.
//
// When the main opens the channel the chip tells it InitDone, the fabric count and the switch
// state; after every synchronisation again InitDone and the fabric count. The switch's last
// state, the start-up mode and the fabrics are kept in the state folder; at each boot the
// start-up mode decides the switch.
//
// The simulated controller (control words below) commissions with the manual code: Started at
// once, then Complete (a new fabric, FabricCountUpdate) or Failed after kCommissionStepMs.
#pragma once

#include <string>
#include <vector>

#include "coprocessor/channel.h"

namespace coproc {

enum class MatterFrameType : uint8_t {
    SwitchState = 0,
    SwitchStartupMode = 1,
    Reset = 2,
    Commission = 3,
    PairingCodes = 4,
    CommissionStatus = 5,
    FabricCountUpdate = 6,
    InitDone = 7,
};

enum class MatterStartupMode : uint8_t { Off = 0, On = 1, Toggle = 2, Last = 3 };
enum class MatterCommissioning : uint8_t { Started = 0, Complete = 1, Failed = 2 };

const char* matter_startup_mode_name(MatterStartupMode mode);

// The pairing codes of a passcode and discriminator, in the simulator's own encoding: an
// 11-digit manual code with a check digit, and "MT:" with the setup data in base 38.
std::string matter_manual_code(uint32_t passcode, uint16_t discriminator);
std::string matter_qr_code(uint32_t passcode, uint16_t discriminator);

class MatterChannel final : public Channel {
public:
    static constexpr uint8_t kId = 8;
    static constexpr size_t kFrameSize = 284;
    static constexpr size_t kQrSize = 256;
    static constexpr size_t kManualSize = 27;
    static constexpr Millis kWindowMs = 900 * 1000;
    static constexpr Millis kCommissionStepMs = 200;
    static constexpr uint32_t kPasscode = 24681357;
    static constexpr uint16_t kDiscriminator = 0x9A4;
    static constexpr size_t kMaxFabrics = 16;

    MatterChannel() : Channel(kId, "matter") {}

    bool switch_on() const { return switch_on_; }
    MatterStartupMode startup_mode() const { return startup_; }
    const std::vector<uint32_t>& fabrics() const { return fabrics_; }
    bool window_open() const;
    uint64_t bad_frames() const { return bad_frames_; }

    // ---- the controller ----
    // False (with the reason) when no window is open or a commissioning is running.
    bool commission(std::string_view manual_code, bool force_failure, std::string& why);
    void set_switch(bool on);  // and report it to the main
    bool remove_fabric(uint32_t id);
    void set_operational(bool operational);  // and report InitDone

    void on_attach() override;
    void on_link_down(LinkDownReason reason) override;
    void on_link_up() override;
    void on_main_open() override;
    void on_frame(std::span<const uint8_t> data) override;
    void poll() override;
    Millis next_deadline() const override;
    void describe(std::string& out) const override;
    std::string_view control_words() const override { return "matter"; }
    ControlOutcome control(std::span<const std::string_view> words, std::string& reply) override;

private:
    void boot();
    void send(MatterFrameType type, uint8_t value);
    void send_pairing_codes();
    void report_ready();
    void save();
    std::string summary() const;

    bool switch_on_ = false;
    MatterStartupMode startup_ = MatterStartupMode::Last;
    std::vector<uint32_t> fabrics_;
    uint32_t next_fabric_ = 1;
    bool operational_ = true;
    bool booted_since_down_ = true;  // the switch is reported once the link runs again
    bool reported_since_down_ = false;  // the main heard InitDone since the link went down
    Millis window_until_ = 0;
    Millis codes_at_ = kNoDeadline;   // pairing codes owed to the main
    Millis codes_delay_ms_ = 0;
    Millis commission_done_at_ = kNoDeadline;
    bool commission_succeeds_ = false;
    uint64_t frames_ = 0;
    uint64_t bad_frames_ = 0;
    uint64_t commissions_ = 0;
};

}  // namespace coproc
