/*
 * Joins the main controller's two serial ports and three GPIO lines to a simulator over a socket.
 * Outgoing bytes and line changes arrive through the far ends and the GPIO observer and go to the
 * wire; the on_ callbacks bring the peer's traffic back into the port and pin models. A background
 * thread owns connecting and reconnecting. It shares the path, its generation and the connection
 * flags with the other methods under mutex_, and releases that mutex around calls into the wire.
 */
#include "host_models/coproc_link.h"

#include <chrono>
#include <cstdio>

namespace host_models {

// Carries no baud rate to the wire, unlike the USART2 end, so a rate mismatch cannot be modelled
// for this port.
class CoprocLink::Usart1End final : public SerialFarEnd {
public:
    explicit Usart1End(board_wire::BoardWire& wire)
        : wire_(wire) {
    }
    void serial_bytes_out(std::span<const uint8_t> bytes, uint32_t) override {
        wire_.send_usart1(bytes);
    }
    void serial_rts_out(bool ready) override {
        wire_.send_usart1_rts(ready);
    }

private:
    board_wire::BoardWire& wire_;
};

class CoprocLink::Usart2End final : public SerialFarEnd {
public:
    explicit Usart2End(board_wire::BoardWire& wire)
        : wire_(wire) {
    }
    void serial_bytes_out(std::span<const uint8_t> bytes, uint32_t baud) override {
        wire_.send_usart2(baud, bytes);
    }
    void serial_rts_out(bool) override {
        // USART2 runs without flow control: the wire carries no RTS for it.
    }

private:
    board_wire::BoardWire& wire_;
};

CoprocLink::CoprocLink(SerialPort& usart1, SerialPort& usart2, GpioModel& gpio, CoprocLinkPins pins)
    : usart1_(usart1)
    , usart2_(usart2)
    , gpio_(gpio)
    , pins_(pins)
    , wire_(board_wire::Role::Main, *this)
    , usart1_end_(new Usart1End(wire_))
    , usart2_end_(new Usart2End(wire_)) {
    // From here on the ports and pins may call into the wire, even before a connection exists;
    // send_lines brings the peer up to date later.
    usart1_.set_far_end(usart1_end_);
    usart2_.set_far_end(usart2_end_);
    gpio_.set_observer(pins_.pa0, on_line_drive, this);
    gpio_.set_observer(pins_.reset, on_line_drive, this);
    gpio_.set_observer(pins_.boot_select, on_line_drive, this);
    thread_ = std::thread([this] { connect_thread_main(); });
}

// Tears down in dependency order. The connection thread ends first, so it cannot reconnect after
// the wire is closed. The far ends are deleted last, because set_far_end waits for a call in
// progress and after it returns the ports no longer use them.
CoprocLink::~CoprocLink() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
    wire_.close();
    gpio_.set_observer(pins_.pa0, nullptr, nullptr);
    gpio_.set_observer(pins_.reset, nullptr, nullptr);
    gpio_.set_observer(pins_.boot_select, nullptr, nullptr);
    usart1_.set_far_end(nullptr);
    usart2_.set_far_end(nullptr);
    delete usart1_end_;
    delete usart2_end_;
}

void CoprocLink::set_socket(const std::string& socket_path) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        path_ = socket_path;
        // The generation, not the text, marks a change, so setting the same path again also forces
        // a new connection.
        path_generation_++;
    }
    changed_.notify_all();
}

std::string CoprocLink::socket() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return path_;
}

bool CoprocLink::connected() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // An open socket is not enough: the link counts as connected once the peer's hello has
    // arrived.
    return hello_seen_;
}

uint64_t CoprocLink::connections() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_;
}

bool CoprocLink::wait_connected(int timeout_ms) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // Returns at once if the hello was already seen, and false if the time runs out first.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return hello_seen_; });
}

void CoprocLink::connect_thread_main() {
    using Clock = std::chrono::steady_clock;
    uint64_t used_generation = 0;
    Clock::time_point connected_at{};
    std::unique_lock<std::mutex> lock(mutex_);
    while(!stopping_) {
        const bool moved = path_generation_ != used_generation;
        // A connection whose peer never said hello is given up after a while.
        const bool mute = socket_up_ && !hello_seen_ && Clock::now() - connected_at > std::chrono::milliseconds(kHelloWaitMs);
        if(moved || mute) {
            used_generation = path_generation_;
            // The wire's callbacks take mutex_, so holding it during a call into the wire could
            // block them.
            lock.unlock();
            wire_.close();
            lock.lock();
            socket_up_ = false;
            hello_seen_ = false;
        }
        if(socket_up_ || path_.empty()) {
            // The wait is bounded so that the check for a silent peer runs about every 100 ms even
            // when nothing signals a change.
            changed_.wait_for(lock, std::chrono::milliseconds(100));
            continue;
        }
        // set_socket may replace path_ while the lock is released, so the attempt uses a copy. The
        // new generation is then noticed on the next pass, which closes this connection and starts
        // over.
        const std::string path = path_;
        lock.unlock();
        const board_wire::BoardWireStatus status = wire_.connect(path, kConnectAttemptMs);
        if(status == board_wire::BoardWireStatus::Ok) wire_.start_receive_thread();
        lock.lock();
        if(status == board_wire::BoardWireStatus::Ok) {
            // hello_seen_ is left untouched, because the receive thread is already running and
            // on_connected may have set it by now.
            socket_up_ = true;
            connected_at = Clock::now();
        } else if(status != board_wire::BoardWireStatus::Timeout) {
            // Keeps a connect that fails at once from spinning the loop. A timed-out attempt goes
            // straight round again, and set_socket ends this pause early.
            changed_.wait_for(lock, std::chrono::milliseconds(kConnectAttemptMs));
        }
    }
}

void CoprocLink::send_lines() {
    // Our side of every line the simulator cannot know after a (re)connection.
    wire_.send_pa0(gpio_.own_drive_released(pins_.pa0));
    wire_.send_boot_select(gpio_.read(pins_.boot_select) ? board_wire::BootSelect::RomLoader
                                                         : board_wire::BootSelect::Firmware);
    // The wire says whether the reset is active, and the pin is active low: a pin level of false
    // is sent as true.
    wire_.send_coproc_reset(!gpio_.read(pins_.reset));
    // This just marks RTS as unsent; the port's transmit thread sends it soon afterwards.
    usart1_.resend_lines();
}

void CoprocLink::on_line_drive(uint32_t line, bool released, bool level, void* context) {
    // The observer is a plain function pointer, so the object travels in context. GpioModel calls
    // it for changes made by configure and write but not by drive_external, so the peer's PA0
    // drive is not echoed back.
    CoprocLink* self = static_cast<CoprocLink*>(context);
    // PA0 carries each side's own drive (the line is wired-AND); the others carry the level.
    if(line == self->pins_.pa0) {
        self->wire_.send_pa0(released);
    } else if(line == self->pins_.reset) {
        self->wire_.send_coproc_reset(!level);
    } else if(line == self->pins_.boot_select) {
        self->wire_.send_boot_select(level ? board_wire::BootSelect::RomLoader : board_wire::BootSelect::Firmware);
    }
}

void CoprocLink::on_connected(board_wire::Role) {
    // Sent before hello_seen_ is set, so a caller returning from wait_connected finds the PA0,
    // boot select and reset states already handed to the wire.
    send_lines();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        hello_seen_ = true;
        connections_++;
    }
    changed_.notify_all();
}

void CoprocLink::on_disconnected() {
    // Withdraws what the lost peer was driving: its clear-to-send and its pull on PA0. Otherwise
    // the line could stay low with nobody holding it.
    usart1_.far_gone();
    gpio_.drive_external(pins_.pa0, GpioDrive::Released);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // With the socket marked down, the connection thread tries the same path again.
        socket_up_ = false;
        hello_seen_ = false;
    }
    changed_.notify_all();
}

void CoprocLink::on_usart1_data(std::span<const uint8_t> bytes) {
    // A baud of 0 means unknown, and SerialPort then accepts the bytes without comparing rates.
    usart1_.far_bytes(bytes, 0);
}

void CoprocLink::on_usart1_rts(bool ready) {
    usart1_.far_cts(ready);
}

void CoprocLink::on_usart2_data(uint32_t baud, std::span<const uint8_t> bytes) {
    usart2_.far_bytes(bytes, baud);
}

void CoprocLink::on_pa0_drive(bool released) {
    gpio_.drive_external(pins_.pa0, released ? GpioDrive::Released : GpioDrive::Low);
}

void CoprocLink::on_protocol_error(std::string_view what) {
    // The view need not end in a null character, so its length is passed as the precision.
    std::fprintf(stderr, "board wire: %.*s\n", static_cast<int>(what.size()), what.data());
    std::lock_guard<std::mutex> lock(mutex_);
    socket_up_ = false;
    hello_seen_ = false;
}

}  // namespace host_models
