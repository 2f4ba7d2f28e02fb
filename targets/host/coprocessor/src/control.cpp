/*
 * Runs the text commands that steer the simulated chip, answering with lines that start with OK or
 * ERR. handle_line() splits a line, handles the core commands itself and passes other words to the
 * chip, whose channels may claim them. A wait whose condition is not yet met is parked in waits_
 * with its reply callback; poll() answers it later, and next_deadline() tells when the earliest
 * one times out. A client that goes away needs drop_client(), or its parked callbacks would still
 * be called.
 */
#include "coprocessor/control.h"

#include <algorithm>
#include <string>

#include "coprocessor/parse.h"

namespace coproc {
namespace {

constexpr std::string_view kCoreWords = "help state fault flood resync reboot wait quit";

void ok(const Control::Reply& reply, std::string_view text = {}) {
    std::string line = "OK";
    if (!text.empty()) {
        line += ' ';
        line += text;
    }
    reply(line);
}

void err(const Control::Reply& reply, std::string_view text) {
    std::string line = "ERR ";
    line += text;
    reply(line);
}

}  // namespace

// Returns false only for quit, the sign that the client is done. A blank line gets no answer, and
// an unmet wait gets its answer later from poll().
bool Control::handle_line(ClientId client, std::string_view line, const Reply& reply) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    if (line.size() > kMaxLine) {
        err(reply, "line too long");
        return true;
    }
    bool complete = true;
    const auto words = split_words(line, kMaxWords, &complete);
    if (words.empty()) return true;
    if (!complete) {
        err(reply, "too many words");
        return true;
    }
    const std::string_view cmd = words[0];
    if (cmd == "quit") {
        ok(reply, "bye");
        return false;
    }
    if (cmd == "help") {
        std::string text(kCoreWords);
        const std::string more = chip_.control_words();
        if (!more.empty()) text += ' ' + more;
        ok(reply, text);
    } else if (cmd == "state") {
        std::string text;
        chip_.describe(text);
        // The description's parts each begin with a space, so the first character is cut. The test
        // for empty text matters because substr(1) on an empty view throws.
        ok(reply, std::string_view(text).substr(text.empty() ? 0 : 1));
    } else if (cmd == "fault") {
        handle_fault(words, reply);
    } else if (cmd == "flood") {
        handle_flood(words, reply);
    } else if (cmd == "resync") {
        if (words.size() != 1) {
            err(reply, "usage: resync");
        } else if (chip_.request_resync()) {
            ok(reply);
        } else {
            err(reply, "chip not running its firmware");
        }
    } else if (cmd == "reboot") {
        if (words.size() != 1) {
            err(reply, "usage: reboot");
        } else if (chip_.reboot()) {
            ok(reply);
        } else {
            err(reply, "held in reset");
        }
    } else if (cmd == "wait") {
        handle_wait(client, words, reply);
    } else {
        std::string text;
        // Words that are not core commands go to the chip, and only NotMine makes them unknown.
        // The reply text follows OK or ERR as it is.
        switch (chip_.control(words, text)) {
            case ControlOutcome::Ok: ok(reply, text); break;
            case ControlOutcome::Error: err(reply, text); break;
            case ControlOutcome::NotMine: err(reply, "unknown command '" + std::string(cmd) + "'"); break;
        }
    }
    return true;
}

void Control::handle_fault(std::span<const std::string_view> words, const Reply& reply) {
    LinkPeer& link = chip_.link();
    const std::string_view what = words.size() >= 2 ? words[1] : std::string_view();
    if (what == "clear" && words.size() == 2) {
        link.fault_clear();
        return ok(reply);
    }
    if (what == "drop" && words.size() == 3) {
        const auto n = parse_int(words[2], 0, 1000000);
        if (!n) return err(reply, "usage: fault drop <frames>");
        link.fault_drop(static_cast<uint32_t>(*n));
        return ok(reply);
    }
    if (what == "corrupt" && (words.size() == 3 || words.size() == 4)) {
        const auto n = parse_int(words[2], 0, 1000000);
        // Without a kind the check variant is used.
        const std::string_view kind = words.size() == 4 ? words[3] : "check";
        if (!n || (kind != "check" && kind != "size")) return err(reply, "usage: fault corrupt <frames> [check|size]");
        link.fault_corrupt(static_cast<uint32_t>(*n), kind == "size" ? CorruptKind::Size : CorruptKind::Check);
        return ok(reply);
    }
    if (what == "delay" && words.size() == 3) {
        const auto ms = parse_int(words[2], 0, 60000);
        if (!ms) return err(reply, "usage: fault delay <0..60000 ms>");
        link.fault_delay(*ms);
        return ok(reply);
    }
    if ((what == "silent" || what == "stall" || what == "garbage") && words.size() == 3) {
        const auto on = parse_on_off(words[2]);
        if (!on) return err(reply, "usage: fault silent|stall|garbage on|off");
        if (what == "silent") {
            link.fault_silent(*on);
        } else if (what == "stall") {
            link.fault_stall(*on);
        } else {
            link.fault_garbage(*on);
        }
        return ok(reply);
    }
    err(reply,
        "usage: fault drop <n> | corrupt <n> [check|size] | delay <ms> | silent on|off | stall on|off | garbage on|off | "
        "clear");
}

void Control::handle_flood(std::span<const std::string_view> words, const Reply& reply) {
    constexpr std::string_view kUsage = "usage: flood <channel 0..10> <frames 1..10000> [size 0..1019]";
    if (words.size() != 3 && words.size() != 4) return err(reply, kUsage);
    const auto channel = parse_int(words[1], 0, kChannelCount - 1);
    const auto count = parse_int(words[2], 1, 10000);
    // Leaving out the size means full frames. An explicit 0 is valid too, since the test below
    // asks whether the optional holds a value, not whether that value is nonzero.
    const auto size = words.size() == 4 ? parse_int(words[3], 0, kFrameMaxData) : std::optional<int64_t>(kFrameMaxData);
    if (!channel || !count || !size) return err(reply, kUsage);
    const SendStatus status = chip_.link().flood(static_cast<uint8_t>(*channel), static_cast<uint32_t>(*count),
                                                 static_cast<size_t>(*size));
    // Only Off is an error here; for other statuses the command is answered with OK.
    if (status == SendStatus::Off) return err(reply, "chip not running its firmware");
    ok(reply);
}

void Control::handle_wait(ClientId client, std::span<const std::string_view> words, const Reply& reply) {
    Wait w{client, WaitKind::Synced, 0, 0, reply};
    std::optional<int64_t> timeout;
    if (words.size() == 3 && (words[1] == "synced" || words[1] == "idle")) {
        w.kind = words[1] == "synced" ? WaitKind::Synced : WaitKind::Idle;
        timeout = parse_int(words[2], 0, kMaxWaitMs);
    } else if (words.size() == 4 && words[1] == "open") {
        // The upper limit leaves out the meta channel, which flood does accept.
        const auto ch = parse_int(words[2], 0, kChannelMeta - 1);
        if (!ch) return err(reply, "usage: wait open <0..9> <timeout_ms>");
        w.kind = WaitKind::Open;
        w.channel = static_cast<uint8_t>(*ch);
        timeout = parse_int(words[3], 0, kMaxWaitMs);
    } else {
        return err(reply, "usage: wait synced|idle <timeout_ms> | wait open <channel> <timeout_ms>");
    }
    if (!timeout) return err(reply, "timeout is 0..600000 ms");
    // A condition that already holds is answered at once, even with a timeout of 0. If it does not
    // hold, a timeout of 0 is still parked and settled by the next poll().
    if (condition_met(w)) return ok(reply);
    w.deadline = clock_.now_ms() + *timeout;
    waits_.push_back(std::move(w));
}

bool Control::condition_met(const Wait& w) const {
    switch (w.kind) {
        case WaitKind::Synced: return chip_.link().phase() == LinkPhase::Running;
        case WaitKind::Open: return chip_.link().main_open(w.channel);
        case WaitKind::Idle: return chip_.idle();
    }
    return false;
}

bool Control::waiting(ClientId client) const {
    return std::any_of(waits_.begin(), waits_.end(), [&](const Wait& w) { return w.client == client; });
}

void Control::drop_client(ClientId client) {
    // The callbacks are discarded without being called, so the client gets no answer for these
    // waits.
    std::erase_if(waits_, [&](const Wait& w) { return w.client == client; });
}

void Control::poll() {
    const Millis now = clock_.now_ms();
    // Replies may feed the same client's next lines back into handle_line(),
    // so finished waits are taken out before anyone is answered.
    std::vector<std::pair<Reply, bool>> done;
    std::erase_if(waits_, [&](Wait& w) {
        // The condition is looked at before the deadline, so a wait that is met just as its time
        // runs out still gets OK.
        const bool met = condition_met(w);
        if (!met && now < w.deadline) return false;
        // Moving the reply out is fine because this entry is erased; waits that stay have returned
        // above with their reply intact.
        done.emplace_back(std::move(w.reply), met);
        return true;
    });
    for (auto& [reply, met] : done) met ? ok(reply) : err(reply, "timeout");
}

// Covers timeouts only, and is kNoDeadline without waits. A condition that becomes true earlier is
// noticed at the next poll(), whatever causes that call.
Millis Control::next_deadline() const {
    Millis next = kNoDeadline;
    for (const auto& w : waits_) next = std::min(next, w.deadline);
    return next;
}

}  // namespace coproc
