#pragma once
// A client of the co-processor simulator's control socket: one request line, one reply line
// ("OK", "OK <text>" or "ERR <text>"). The requests are listed in the simulator's README.

#include <string>

namespace board_control {

enum class Button { Ok, Back, Start };
enum class SwitchPosition { Dova, Status, Off, Apps, Settings };

const char* button_word(Button button);
const char* switch_word(SwitchPosition position);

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
    int fd_ = -1;
    std::string buffer_;
};

}  // namespace board_control
