/*
 * Plays the Matter side of the chip: a switch, its start-up mode, a list of fabrics and a timed
 * commissioning window. Frames from the main enter at on_frame(), test commands enter at
 * control(), and both change the same members, which save() writes to the state store. Work that
 * is due later is held as deadlines: next_deadline() tells when, and poll() sends the pairing
 * codes or ends a commissioning. on_attach() has to load the stored state before boot() applies
 * the start-up mode. The link hooks decide when report_ready() tells the main where things stand.
 */
#include "coprocessor/channels/matter_channel.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "coprocessor/parse.h"

namespace coproc {
namespace {

constexpr std::string_view kTag = "Matter";
constexpr const char* kKeySwitch = "matter.switch";
constexpr const char* kKeyStartup = "matter.startup";
constexpr const char* kKeyFabrics = "matter.fabrics";
constexpr const char* kKeyNextFabric = "matter.next_fabric";
// The position in this array is the enum's numeric value, so the order must match
// MatterStartupMode. The names are also the stored form, and the array's size is the limit
// on_frame() uses to reject a start-up mode.
constexpr std::array<const char*, 4> kStartupNames = {"off", "on", "toggle", "last"};
constexpr std::string_view kBase38 = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-.";
constexpr Millis kMaxCodesDelayMs = 60000;

std::optional<MatterStartupMode> startup_from_name(std::string_view name) {
    for (size_t i = 0; i < kStartupNames.size(); ++i) {
        if (name == kStartupNames[i]) return static_cast<MatterStartupMode>(i);
    }
    return std::nullopt;
}

// An empty list becomes "-", which parse_ids() reads back as no fabrics; otherwise the ids are
// joined as in "3,7".
std::string join_ids(const std::vector<uint32_t>& ids) {
    if (ids.empty()) return "-";
    std::string out;
    for (const uint32_t id : ids) {
        if (!out.empty()) out += ',';
        out += std::to_string(id);
    }
    return out;
}

// Reads what join_ids() wrote. An entry that does not parse is skipped rather than failing the
// whole list, so "3,x,7" gives 3 and 7, and ids beyond kMaxFabrics are dropped.
std::vector<uint32_t> parse_ids(std::string_view text) {
    std::vector<uint32_t> ids;
    if (text == "-") return ids;
    while (!text.empty()) {
        const size_t comma = text.find(',');
        const auto id = parse_int(text.substr(0, comma), 1, UINT32_MAX);
        if (id && ids.size() < MatterChannel::kMaxFabrics) ids.push_back(static_cast<uint32_t>(*id));
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return ids;
}

}  // namespace

const char* matter_startup_mode_name(MatterStartupMode mode) {
    const auto index = static_cast<size_t>(mode);
    return index < kStartupNames.size() ? kStartupNames[index] : "?";
}

// Builds eleven digits: ten from the packed fields and one check digit. Just the top four of the
// discriminator's twelve bits go in, two in the first digit and two above the low 14 passcode
// bits. Passcode 1 with discriminator 0xF00 gives 3, 49153 and 0000; the weighted sum is 59, so
// the check digit is 1 and the code is 34915300001.
std::string matter_manual_code(uint32_t passcode, uint16_t discriminator) {
    const uint32_t first = (discriminator >> 10) & 0x3;
    const uint32_t second = (static_cast<uint32_t>((discriminator >> 8) & 0x3) << 14) | (passcode & 0x3FFF);
    const uint32_t third = (passcode >> 14) & 0x1FFF;
    char digits[16];
    // The masks keep the fields to at most 3, 65535 and 8191, so the padded text is exactly ten
    // digits and the check digit can go at index 10.
    std::snprintf(digits, sizeof(digits), "%01u%05u%04u", first, second, third);
    // Check digit: weights 3 and 1 alternating from the left.
    uint32_t sum = 0;
    for (size_t i = 0; i < 10; ++i) sum += static_cast<uint32_t>(digits[i] - '0') * (i % 2 == 0 ? 3 : 1);
    // The outer % 10 turns a 10 into 0 when the sum is already a multiple of ten. This digit
    // overwrites the terminator from snprintf, hence the new one behind it.
    digits[10] = static_cast<char>('0' + (10 - sum % 10) % 10);
    digits[11] = '\0';
    return digits;
}

// Packs the fields into 42 bits and writes them in base 38, least significant digit first.
// Passcode 0 with discriminator 1 gives the number 8 and so "MT:800000000".
std::string matter_qr_code(uint32_t passcode, uint16_t discriminator) {
    // version 0 (3 bits), discriminator (12 bits), passcode (27 bits), little end first.
    uint64_t bits = (static_cast<uint64_t>(discriminator & 0xFFF) << 3) | (static_cast<uint64_t>(passcode & 0x7FFFFFF) << 15);
    std::string out = "MT:";
    // Eight base-38 digits fall just short of 2^42 values, so nine are needed. The count is fixed,
    // which keeps the text at twelve characters.
    for (int i = 0; i < 9; ++i) {
        out += kBase38[bits % kBase38.size()];
        bits /= kBase38.size();
    }
    return out;
}

// The window closes by time alone: no event fires when it runs out, callers simply get false from
// window_until_ on. Setting window_until_ to 0 closes it at once.
bool MatterChannel::window_open() const { return window_until_ > port().now_ms(); }

// ---- state ------------------------------------------------------------------------------

void MatterChannel::on_attach() {
    StateStore& state = port().state();
    // A missing key leaves the member at its default, here and for the keys below. A stored text
    // other than "on" counts as off.
    if (const auto v = state.get(kKeySwitch)) switch_on_ = *v == "on";
    if (const auto v = state.get(kKeyStartup)) {
        if (const auto mode = startup_from_name(*v)) startup_ = *mode;
    }
    if (const auto v = state.get(kKeyFabrics)) fabrics_ = parse_ids(*v);
    if (const auto v = state.get(kKeyNextFabric)) {
        if (const auto n = parse_int(*v, 1, UINT32_MAX)) next_fabric_ = static_cast<uint32_t>(*n);
    }
    // Keeps new ids clear of those in use even if the stored counter is missing or behind: with
    // fabrics 3 and 7 and a counter of 5, the next id becomes 8.
    for (const uint32_t id : fabrics_) next_fabric_ = std::max(next_fabric_, id + 1);
    // Must follow the loading, because Toggle flips the restored switch and Last keeps it. It also
    // saves, so the counter corrected above reaches the store.
    boot();

    // The handler captures this and reads the members when the command runs, so the channel has to
    // live as long as the table can call it.
    port().cli_commands().add("matter", "Matter switch and fabrics", [this](std::span<const std::string_view>, std::string& out) {
        out += "switch : " + std::string(switch_on_ ? "on" : "off") + "\r\n";
        out += "startup : " + std::string(matter_startup_mode_name(startup_)) + "\r\n";
        out += "fabrics : " + std::to_string(fabrics_.size()) + "\r\n";
        out += "window : " + std::string(window_open() ? "open" : "closed") + "\r\n";
        return CliResult::Done;
    });
}

// Writes all four keys on every change. The chain stops at the first key that fails, so later keys
// then keep their old stored values; the state in memory stands and only a warning is logged.
void MatterChannel::save() {
    StateStore& state = port().state();
    const bool ok = state.set(kKeySwitch, switch_on_ ? "on" : "off") &&
                    state.set(kKeyStartup, matter_startup_mode_name(startup_)) &&
                    state.set(kKeyFabrics, join_ids(fabrics_)) &&
                    state.set(kKeyNextFabric, std::to_string(next_fabric_));
    if (!ok) logf(port().log(), LogLevel::Warn, kTag, "state not saved");
}

// The chip starts: the start-up mode decides the switch.
void MatterChannel::boot() {
    switch (startup_) {
        case MatterStartupMode::Off: switch_on_ = false; break;
        case MatterStartupMode::On: switch_on_ = true; break;
        // The flipped value is saved below, so the next boot flips it back again.
        case MatterStartupMode::Toggle: switch_on_ = !switch_on_; break;
        case MatterStartupMode::Last: break;
    }
    // A boot also undoes an inoperative status set by set_operational(), which is not stored.
    operational_ = true;
    booted_since_down_ = true;
    save();
}

// ---- link hooks -------------------------------------------------------------------------

void MatterChannel::on_link_down(LinkDownReason reason) {
    // Cleared for every reason, so the next link-up reports again. What follows is just for a loss
    // of power; after other drops the window, the owed codes and a running commissioning carry on.
    reported_since_down_ = false;
    if (reason != LinkDownReason::PowerOff) return;
    // Power went: an open window, owed codes and a running commissioning are gone.
    window_until_ = 0;
    codes_at_ = kNoDeadline;
    commission_done_at_ = kNoDeadline;
    // The restart is played out already at power-off. The main learns the resulting switch state
    // from the next report, because boot() sets booted_since_down_.
    boot();
}

void MatterChannel::on_link_up() {
    // A restarted main hears it all when it opens the channel, which it may do before the link
    // runs (its announcement can come during our quiet time).
    if (!port().main_open() || reported_since_down_) return;
    report_ready();
}

void MatterChannel::on_main_open() {
    // Forces the switch state into this report, even if the chip itself has not booted since the
    // last one.
    booted_since_down_ = true;
    report_ready();
}

// Sends the status, then the fabric count, then the switch state if a boot or a channel opening
// calls for it. After a plain link drop the switch is left out. The flags change whether or not
// the sends succeed, so a lost frame is not repeated from here.
void MatterChannel::report_ready() {
    reported_since_down_ = true;
    // In this frame 0 means operational and 1 means not.
    send(MatterFrameType::InitDone, operational_ ? 0 : 1);
    send(MatterFrameType::FabricCountUpdate, static_cast<uint8_t>(fabrics_.size()));
    if (booted_since_down_) {
        send(MatterFrameType::SwitchState, switch_on_ ? 1 : 0);
        booted_since_down_ = false;
    }
}

void MatterChannel::send(MatterFrameType type, uint8_t value) {
    // Frames have one fixed size; the bytes behind type and value stay zero.
    std::array<uint8_t, kFrameSize> frame{};
    frame[0] = static_cast<uint8_t>(type);
    frame[1] = value;
    const SendStatus s = port().send(frame);
    if (s != SendStatus::Ok) {
        logf(port().log(), LogLevel::Debug, kTag, "frame %u not sent: %s", frame[0], send_status_name(s));
    }
}

void MatterChannel::send_pairing_codes() {
    std::array<uint8_t, kFrameSize> frame{};
    frame[0] = static_cast<uint8_t>(MatterFrameType::PairingCodes);
    const std::string qr = matter_qr_code(kPasscode, kDiscriminator);
    const std::string manual = matter_manual_code(kPasscode, kDiscriminator);
    // Each copy stops one byte short of its field, so the zero-filled frame leaves a terminator
    // after both texts. The QR text starts at byte 1 and the manual code at 1 + kQrSize.
    std::copy_n(qr.begin(), std::min(qr.size(), kQrSize - 1), frame.begin() + 1);
    std::copy_n(manual.begin(), std::min(manual.size(), kManualSize - 1), frame.begin() + 1 + kQrSize);
    const SendStatus s = port().send(frame);
    if (s != SendStatus::Ok) logf(port().log(), LogLevel::Warn, kTag, "pairing codes lost: %s", send_status_name(s));
}

// In the switch below, return means the frame was handled, while break leads to the shared code at
// the end that counts and logs it as bad. frames_ counts both kinds.
void MatterChannel::on_frame(std::span<const uint8_t> data) {
    ++frames_;
    if (data.size() != kFrameSize) {
        ++bad_frames_;
        logf(port().log(), LogLevel::Warn, kTag, "frame of %zu bytes ignored", data.size());
        return;
    }
    const uint8_t value = data[1];
    switch (static_cast<MatterFrameType>(data[0])) {
        case MatterFrameType::SwitchState:
            if (value > 1) break;
            // Set directly instead of through set_switch(), which would send the main's own change
            // back to it.
            switch_on_ = value == 1;
            save();
            return;
        case MatterFrameType::SwitchStartupMode:
            if (value >= kStartupNames.size()) break;
            startup_ = static_cast<MatterStartupMode>(value);
            save();
            return;
        case MatterFrameType::Reset:
            // The switch, the start-up mode and next_fabric_ are kept, so fabrics added after a
            // reset go on with new ids.
            fabrics_.clear();
            window_until_ = 0;
            commission_done_at_ = kNoDeadline;
            save();
            logf(port().log(), LogLevel::Info, kTag, "factory reset");
            send(MatterFrameType::FabricCountUpdate, 0);
            return;
        case MatterFrameType::Commission:
            // A repeated request while the window is open starts its time afresh and schedules the
            // codes again.
            window_until_ = port().now_ms() + kWindowMs;
            codes_at_ = port().now_ms() + codes_delay_ms_;
            logf(port().log(), LogLevel::Info, kTag, "commissioning window open");
            // Without a delay the codes go out within this call instead of waiting for the next
            // poll().
            if (codes_delay_ms_ == 0) poll();
            return;
        default:
            break;
    }
    ++bad_frames_;
    logf(port().log(), LogLevel::Warn, kTag, "frame type %u value %u ignored", data[0], value);
}

void MatterChannel::poll() {
    const Millis now = port().now_ms();
    if (codes_at_ <= now) {
        // Each deadline is cleared before its work is done, so it fires once.
        codes_at_ = kNoDeadline;
        send_pairing_codes();
    }
    if (commission_done_at_ <= now) {
        commission_done_at_ = kNoDeadline;
        // The code was judged in commission(); room for another fabric is checked only now, when
        // the step ends. Success closes the window, while failure leaves it as it was, so another
        // try can follow until it runs out.
        if (commission_succeeds_ && fabrics_.size() < kMaxFabrics) {
            fabrics_.push_back(next_fabric_++);
            window_until_ = 0;
            save();
            logf(port().log(), LogLevel::Info, kTag, "commissioned: fabric %u", fabrics_.back());
            send(MatterFrameType::CommissionStatus, static_cast<uint8_t>(MatterCommissioning::Complete));
            send(MatterFrameType::FabricCountUpdate, static_cast<uint8_t>(fabrics_.size()));
        } else {
            logf(port().log(), LogLevel::Info, kTag, "commissioning failed");
            send(MatterFrameType::CommissionStatus, static_cast<uint8_t>(MatterCommissioning::Failed));
        }
    }
}

// kNoDeadline marks an idle timer and has to be larger than any real time, both for this minimum
// and for the comparisons in poll().
Millis MatterChannel::next_deadline() const { return std::min(codes_at_, commission_done_at_); }

// ---- the controller -----------------------------------------------------------------------

bool MatterChannel::commission(std::string_view manual_code, bool force_failure, std::string& why) {
    if (!window_open()) {
        why = "commissioning window not open";
        return false;
    }
    if (commission_done_at_ != kNoDeadline) {
        why = "commissioning in progress";
        return false;
    }
    ++commissions_;
    commission_succeeds_ = !force_failure && manual_code == matter_manual_code(kPasscode, kDiscriminator);
    commission_done_at_ = port().now_ms() + kCommissionStepMs;
    send(MatterFrameType::CommissionStatus, static_cast<uint8_t>(MatterCommissioning::Started));
    return true;
}

// A change made at the device itself: unlike a SwitchState frame from the main, it is reported to
// the main.
void MatterChannel::set_switch(bool on) {
    switch_on_ = on;
    save();
    send(MatterFrameType::SwitchState, on ? 1 : 0);
}

bool MatterChannel::remove_fabric(uint32_t id) {
    const auto it = std::find(fabrics_.begin(), fabrics_.end(), id);
    if (it == fabrics_.end()) return false;
    fabrics_.erase(it);
    save();
    send(MatterFrameType::FabricCountUpdate, static_cast<uint8_t>(fabrics_.size()));
    return true;
}

// Lasts until the next boot(), as it is not saved.
void MatterChannel::set_operational(bool operational) {
    operational_ = operational;
    send(MatterFrameType::InitDone, operational ? 0 : 1);
}

std::string MatterChannel::summary() const {
    return std::string("switch=") + (switch_on_ ? "on" : "off") + " startup=" + matter_startup_mode_name(startup_) +
           " fabrics=" + join_ids(fabrics_) + " window=" + (window_open() ? "open" : "closed") +
           " status=" + (operational_ ? "operational" : "inoperative");
}

// Each pair begins with a space so that several parts can be appended to one line; the state
// command in Control cuts off the first one.
void MatterChannel::describe(std::string& out) const {
    out += " matter_switch=";
    out += switch_on_ ? "on" : "off";
    out += " matter_startup=";
    out += matter_startup_mode_name(startup_);
    out += " matter_fabrics=" + std::to_string(fabrics_.size());
    out += " matter_window=";
    out += window_open() ? "open" : "closed";
    out += " matter_status=";
    out += operational_ ? "operational" : "inoperative";
    out += " matter_frames=" + std::to_string(frames_);
    out += " matter_bad_frames=" + std::to_string(bad_frames_);
    out += " matter_commissions=" + std::to_string(commissions_);
}

ControlOutcome MatterChannel::control(std::span<const std::string_view> words, std::string& reply) {
    // NotMine leaves reply untouched and lets the caller treat the command as not handled here.
    if (words.empty() || words[0] != "matter") return ControlOutcome::NotMine;
    auto usage = [&reply]() {
        reply = "usage: matter [commission <manual_code> [fail] | on | off | toggle | read | codes | "
                "remove <fabric> | status operational|inoperative | delay <ms>]";
        return ControlOutcome::Error;
    };
    if (words.size() == 1) {
        reply = summary();
        return ControlOutcome::Ok;
    }
    const std::string_view what = words[1];
    if (what == "commission" && (words.size() == 3 || (words.size() == 4 && words[3] == "fail"))) {
        if (!commission(words[2], words.size() == 4, reply)) return ControlOutcome::Error;
        return ControlOutcome::Ok;
    }
    if ((what == "on" || what == "off" || what == "toggle") && words.size() == 2) {
        // With toggle the new value is the opposite of the current one; otherwise it is simply
        // whether the word was "on".
        set_switch(what == "toggle" ? !switch_on_ : what == "on");
        reply = switch_on_ ? "on" : "off";
        return ControlOutcome::Ok;
    }
    if (what == "read" && words.size() == 2) {
        reply = switch_on_ ? "on" : "off";
        return ControlOutcome::Ok;
    }
    if (what == "codes" && words.size() == 2) {
        reply = "manual=" + matter_manual_code(kPasscode, kDiscriminator) + " qr=" + matter_qr_code(kPasscode, kDiscriminator);
        return ControlOutcome::Ok;
    }
    if (what == "remove" && words.size() == 3) {
        const auto id = parse_int(words[2], 1, UINT32_MAX);
        if (!id) return usage();
        if (!remove_fabric(static_cast<uint32_t>(*id))) {
            reply = "no such fabric";
            return ControlOutcome::Error;
        }
        return ControlOutcome::Ok;
    }
    if (what == "status" && words.size() == 3 && (words[2] == "operational" || words[2] == "inoperative")) {
        set_operational(words[2] == "operational");
        return ControlOutcome::Ok;
    }
    if (what == "delay" && words.size() == 3) {
        const auto ms = parse_int(words[2], 0, kMaxCodesDelayMs);
        if (!ms) return usage();
        // Applies from the next Commission frame on; codes already scheduled keep their time.
        codes_delay_ms_ = *ms;
        return ControlOutcome::Ok;
    }
    return usage();
}

}  // namespace coproc
