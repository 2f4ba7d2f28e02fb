// The simulator's process loop: the board wire towards the firmware, the
// control socket for tests, people and the board page, and the chip itself,
// all served from one thread with poll().
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "coprocessor/clock.h"
#include "coprocessor/coproc.h"
#include "coprocessor/control.h"
#include "coprocessor/log.h"
#include "coprocessor/state_store.h"

namespace coproc {

struct ServerOptions {
    std::string wire_path;     // the board wire socket (the firmware connects)
    std::string control_path;  // the control socket
    std::string state_dir;     // the co-processor's state folder ("" = memory only)
    Millis boot_ms = 300;
    int stop_fd = -1;          // run() returns once this descriptor is readable
};

class Server {
public:
    static constexpr size_t kMaxClientOutput = 1 << 20;

    Server(ServerOptions options, Logger& log);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Opens the state, binds both sockets and powers the chip on.
    bool start();
    void run();

    // For in-process use on the loop's own thread (or before run()).
    Coproc& chip() { return *chip_; }

private:
    class Wire;
    struct Client {
        uint32_t id;
        int fd;
        std::string in;
        std::string out;
        bool discarding = false;  // inside an over-long line
        bool eof = false;         // the client will send nothing more
        bool closing = false;     // close once `out` is written
    };

    bool listen_control();
    void accept_clients();
    void read_client(Client& c);
    void serve_lines(Client& c);
    void flush_client(Client& c);
    Client* find_client(uint32_t id);
    void reply(uint32_t id, std::string_view line);
    int poll_timeout_ms() const;

    ServerOptions options_;
    Logger& log_;
    SteadyClock clock_;
    StateStore state_;
    std::unique_ptr<Wire> wire_;
    std::unique_ptr<Coproc> chip_;
    std::unique_ptr<Control> control_;
    int control_fd_ = -1;
    bool control_bound_ = false;
    uint32_t next_client_id_ = 1;
    std::vector<std::unique_ptr<Client>> clients_;
};

}  // namespace coproc
