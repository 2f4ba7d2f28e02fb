#pragma once
// The wiring between the microcontroller and the co-processor simulator: USART1 (with RTS/CTS),
// USART2 (baud-tagged bytes), the shared open-drain line PA0, the co-processor's reset and
// boot-select lines. They travel over the board wire, a UNIX socket to the simulator.
//
// A thread of its own connects to the simulator's socket and connects again whenever the
// connection drops (the simulator restarted, or this process re-executed itself). While there is
// no connection the co-processor's lines float: CTS deasserted, PA0 released.

#include "board_wire/board_wire.h"
#include "host_models/gpio.h"
#include "host_models/serial_port.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace host_models {

struct CoprocLinkPins {
    uint32_t pa0;          // the shared interrupt line (wired-AND)
    uint32_t reset;        // low = co-processor held in reset
    uint32_t boot_select;  // high = boot into the ROM boot loader
};

class CoprocLink final : private board_wire::BoardWireListener {
public:
    static constexpr int kConnectAttemptMs = 200;
    static constexpr int kHelloWaitMs = 1000;

    CoprocLink(SerialPort& usart1, SerialPort& usart2, GpioModel& gpio, CoprocLinkPins pins);
    ~CoprocLink() override;
    CoprocLink(const CoprocLink&) = delete;
    CoprocLink& operator=(const CoprocLink&) = delete;

    // Connects to the simulator at `socket_path` (and keeps doing so); an empty path disconnects.
    void set_socket(const std::string& socket_path);
    std::string socket() const;
    // True while the simulator is connected (its hello arrived).
    bool connected() const;
    uint64_t connections() const;
    // Waits up to `timeout_ms` of real time for a connection.
    bool wait_connected(int timeout_ms) const;

private:
    class Usart1End;
    class Usart2End;

    void connect_thread_main();
    void send_lines();
    static void on_line_drive(uint32_t line, bool released, bool level, void* context);

    // BoardWireListener (the wire's receive thread)
    void on_connected(board_wire::Role peer) override;
    void on_disconnected() override;
    void on_usart1_data(std::span<const uint8_t> bytes) override;
    void on_usart1_rts(bool ready) override;
    void on_usart2_data(uint32_t baud, std::span<const uint8_t> bytes) override;
    void on_pa0_drive(bool released) override;
    void on_protocol_error(std::string_view what) override;

    SerialPort& usart1_;
    SerialPort& usart2_;
    GpioModel& gpio_;
    const CoprocLinkPins pins_;
    board_wire::BoardWire wire_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::string path_;
    uint64_t path_generation_ = 0;
    bool stopping_ = false;
    bool socket_up_ = false;
    bool hello_seen_ = false;
    uint64_t connections_ = 0;

    Usart1End* usart1_end_;
    Usart2End* usart2_end_;
    std::thread thread_;
};

}  // namespace host_models
