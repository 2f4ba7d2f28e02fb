/*
 * Runs a text terminal for the main over one link channel: typed bytes are echoed, edited into a
 * line and run as a command. on_frame() checks each frame and opens, ends or feeds the session;
 * type_char() takes one byte at a time and hands a finished line to run_line(), which looks up the
 * first word in the chip's command table. Echo and command output collect in one string that
 * send_text() cuts into frames. Typed data counts only while a session is open, and the unfinished
 * line and escape state carry over from frame to frame.
 */
#include "coprocessor/channels/cli_channel.h"

#include <vector>

#include "coprocessor/parse.h"

namespace coproc {
namespace {

constexpr std::string_view kTag = "Cli";
constexpr uint8_t kCtrlC = 0x03;
constexpr uint8_t kEscape = 0x1B;
constexpr size_t kMaxWords = 16;

}  // namespace

void CliChannel::on_attach() {
    auto& table = port().cli_commands();
    table.add("help", "list the commands", [&table](std::span<const std::string_view>, std::string& out) {
        for (const auto& c : table.all()) out += c.name + " - " + c.help + "\r\n";
        return CliResult::Done;
    });
    table.add("version", "installed image versions", [this](std::span<const std::string_view>, std::string& out) {
        const ChipInfo& chip = port().chip();
        out += "NWP firmware: " + format_nwp_version(chip.nwp_version) + "\r\n";
        out += "M4 firmware: " + chip.m4_version + "\r\n";
        return CliResult::Done;
    });
    // The main reads "sl_nwp_firmware" up to ": " and the rest of that line.
    table.add("device_info", "device information", [this](std::span<const std::string_view>, std::string& out) {
        const ChipInfo& chip = port().chip();
        out += "sl_nwp_firmware : " + format_nwp_version(chip.nwp_version) + "\r\n";
        out += "m4_firmware : " + chip.m4_version + "\r\n";
        out += "wifi_mac : " + chip.wifi_mac + "\r\n";
        return CliResult::Done;
    });
    table.add("reboot", "restart the co-processor", [this](std::span<const std::string_view>, std::string& out) {
        out += "Rebooting...\r\n";
        // The restart is requested with a delay because the text above and the Disconnect are sent
        // only after this handler returns, when run_line() sees EndSession.
        port().request_reboot(kRebootDelayMs);
        return CliResult::EndSession;
    });
    table.add("exit", "end this session",
              [](std::span<const std::string_view>, std::string&) { return CliResult::EndSession; });
}

void CliChannel::on_link_down(LinkDownReason reason) {
    // A restarted main or chip has no session any more; a re-sync keeps it.
    if (reason != LinkDownReason::PeerResync) end_session(false);
}

void CliChannel::on_frame(std::span<const uint8_t> data) {
    if (data.empty()) {
        ++bad_frames_;
        return;
    }
    // The first byte packs the type in its top two bits and the payload length in the low six:
    // 0x43 is type 1 with 3 bytes, so the frame must be 4 bytes long.
    const auto type = static_cast<uint8_t>(data[0] >> 6);
    const size_t length = data[0] & 0x3F;
    if (data.size() != length + 1) {
        ++bad_frames_;
        logf(port().log(), LogLevel::Warn, kTag, "frame of %zu bytes announces %zu: ignored", data.size(), length);
        return;
    }
    // A handled message returns; a break, or a type without a case, reaches the malformed count
    // below.
    switch (static_cast<CliMessageType>(type)) {
        case CliMessageType::Spawn:
            if (length != 0) break;
            start_session();
            return;
        case CliMessageType::Disconnect:
            if (length != 0) break;
            logf(port().log(), LogLevel::Info, kTag, "session closed by the main");
            end_session(false);
            return;
        case CliMessageType::Data: {
            if (length == 0) break;
            if (!session_) {
                logf(port().log(), LogLevel::Debug, kTag, "data without a session ignored");
                return;
            }
            std::string out;
            for (const uint8_t c : data.subspan(1)) {
                if (!session_) break;  // "exit" ended it mid-frame
                type_char(c, out);
            }
            // If a command ended the session, run_line() has already sent and emptied this string,
            // so nothing follows the Disconnect.
            send_text(out);
            return;
        }
    }
    ++bad_frames_;
    logf(port().log(), LogLevel::Warn, kTag, "malformed message (status 0x%02X) ignored", data[0]);
}

// A Spawn during an open session starts afresh: the typed line is dropped and the greeting sent
// again, without a Disconnect.
void CliChannel::start_session() {
    logf(port().log(), LogLevel::Info, kTag, "session spawned");
    session_ = true;
    line_.clear();
    after_cr_ = false;
    escape_ = 0;
    std::string out(kGreeting);
    out += kPrompt;
    send_text(out);
}

void CliChannel::end_session(bool notify_main) {
    if (!session_) return;
    session_ = false;
    line_.clear();
    if (notify_main) send_message(CliMessageType::Disconnect, {});
}

// Escape sequences are swallowed without echo: for ESC [ A, escape_ goes 1, 2 and back to 0 at the
// final byte 'A'. The CR flag is cleared by each byte, so only a '\n' directly after '\r' is
// skipped, even when the two arrive in separate frames.
void CliChannel::type_char(uint8_t c, std::string& out) {
    const bool was_cr = after_cr_;
    after_cr_ = false;
    if (escape_ == 1) {
        escape_ = (c == '[' || c == 'O') ? 2 : 0;
        return;
    }
    if (escape_ == 2) {
        if (c >= 0x40 && c <= 0x7E) escape_ = 0;  // final byte of the sequence
        return;
    }
    switch (c) {
        case kCtrlC:
            line_.clear();
            out += "^C";
            out += kPrompt;
            return;
        case '\n':
            if (was_cr) return;  // "\r\n" ends one line
            [[fallthrough]];
        case '\r':
            after_cr_ = c == '\r';
            out += "\r\n";
            run_line(out);
            return;
        case 0x08:
        case 0x7F:
            if (!line_.empty()) {
                line_.pop_back();
                out += "\b \b";
            }
            return;
        case kEscape:
            escape_ = 1;
            return;
        default:
            // Bytes outside printable ASCII, and those past kMaxLine, are dropped without echo, so
            // the main's screen matches line_.
            if (c < 0x20 || c > 0x7E || line_.size() >= kMaxLine) return;
            line_ += static_cast<char>(c);
            out += static_cast<char>(c);
            return;
    }
}

void CliChannel::run_line(std::string& out) {
    // The words are views into this local copy, so they stay valid while the command runs,
    // whatever happens to line_. The clear() is needed because a moved-from string has no
    // specified content.
    const std::string line = std::move(line_);
    line_.clear();
    const auto words = split_words(line, kMaxWords);
    if (words.empty()) {
        out += kPrompt;
        return;
    }
    const CliCommand* command = port().cli_commands().find(words[0]);
    if (!command) {
        out += "Unknown command: " + std::string(words[0]) + "\r\n";
        out += kPrompt;
        return;
    }
    ++commands_run_;
    if (command->run(words, out) == CliResult::EndSession) {
        // The last output must go out ahead of the Disconnect. Emptying the string keeps
        // on_frame() from sending it twice.
        send_text(out);
        out.clear();
        end_session(true);
        return;
    }
    out += kPrompt;
}

// Empty text sends no frame. A piece may not exceed 63 bytes, the most the six-bit length can
// hold.
void CliChannel::send_text(std::string_view text) {
    while (!text.empty()) {
        const auto piece = text.substr(0, kMaxPiece);
        send_message(CliMessageType::Data, piece);
        text.remove_prefix(piece.size());
    }
}

void CliChannel::send_message(CliMessageType type, std::string_view payload) {
    std::vector<uint8_t> frame;
    frame.reserve(payload.size() + 1);
    // Type 2 with 5 bytes gives 0x85; a payload of 64 or more would spill into the type bits.
    frame.push_back(static_cast<uint8_t>((static_cast<uint8_t>(type) << 6) | payload.size()));
    frame.insert(frame.end(), payload.begin(), payload.end());
    const SendStatus s = port().send(frame);
    // A refused frame is logged and not retried; the session stays as it is.
    if (s != SendStatus::Ok) {
        logf(port().log(), LogLevel::Warn, kTag, "output lost: %s", send_status_name(s));
    }
}

void CliChannel::describe(std::string& out) const {
    out += " cli_session=";
    out += session_ ? '1' : '0';
    out += " cli_commands=" + std::to_string(commands_run_);
    out += " cli_bad_frames=" + std::to_string(bad_frames_);
}

}  // namespace coproc
