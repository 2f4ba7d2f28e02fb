#pragma once
// A client of the co-processor simulator's control socket: one request line, one reply line
// ("OK", "OK <text>" or "ERR <text>"). The requests are listed in the simulator's README.

#include <string>
#include <string_view>
#include <vector>

namespace board_control {

enum class Button { Ok, Back, Start };
enum class SwitchPosition { Dova, Status, Off, Apps, Settings };

const char* button_word(Button button);
const char* switch_word(SwitchPosition position);

// One " key=value" field of a `state` reply ("" when absent).
std::string state_reply_field(std::string_view reply, std::string_view key);

class CoprocControl {
public:
    CoprocControl() = default;
    ~CoprocControl();
    CoprocControl(const CoprocControl&) = delete;
    CoprocControl& operator=(const CoprocControl&) = delete;

    // Connects to the control socket, retrying for up to `timeout_ms`.
    bool connect(const std::string& path, int timeout_ms = 3000);
    void close();

    // Sends one request; returns its reply line, or "" when none came within `timeout_ms`.
    std::string request(const std::string& line, int timeout_ms = 5000);
    // Sends the lines in one write, so the simulator carries them out back to back (a quick
    // succession a person's hand makes), and returns their replies in order.
    std::vector<std::string> requests(const std::vector<std::string>& lines, int timeout_ms = 5000);
    // True when the reply starts with "OK".
    bool ok(const std::string& line, int timeout_ms = 5000);
    // One " key=value" field of the `state` reply ("" when absent).
    std::string state_field(const std::string& key);

    bool press(Button button);
    bool release(Button button);
    bool click(Button button, int hold_ms = 50);
    bool wheel(int step, int count = 1);
    bool set_switch(SwitchPosition position);

private:
    bool send_text(const std::string& text);
    std::string read_reply(int timeout_ms);

    int fd_ = -1;
    std::string buffer_;
};

}  // namespace board_control
