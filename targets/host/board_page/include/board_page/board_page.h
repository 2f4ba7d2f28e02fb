#pragma once
// The board page: a web page served by the host target that shows what the LED matrix and the
// OLED light (from their models, live over a WebSocket) and offers the board's controls: the
// buttons, the wheel and the mode switch (through the co-processor simulator's control socket)
// and the room's light; beside them the status lights, Matter's switch (from the simulator) and
// whether the speaker plays (from its model). Plain host code on a thread of its own; it never
// calls the firmware.
//
// HTTP: "/" the page; "/ws" the live stream (pictures as binary messages: 'F', a visible flag,
// 72 x 16 red-green-blue bytes; 'B', an on flag, 160 x 80 grey bytes; a JSON state line each
// second, board_state.h), which also takes the page's requests (board_commands.h); "/state" the
// state line.
// Only pages from the board page's own address may open the stream.

#include <cstdint>
#include <memory>
#include <string>

namespace board_page {

struct BoardPageOptions {
    std::string listen = "127.0.0.1:8090";  // port 0 picks a free one
    std::string coproc_control;             // the simulator's control socket ("" for none)
    uint32_t refresh_ms = 33;               // how often the pictures are looked at
};

class BoardPage {
public:
    explicit BoardPage(BoardPageOptions options);
    ~BoardPage();
    BoardPage(const BoardPage&) = delete;
    BoardPage& operator=(const BoardPage&) = delete;

    // Listens and serves from now on; false when the address cannot be used.
    bool start();
    void stop();
    // The port it listens on (after start).
    uint16_t port() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The page of the process: started once, serving until the process ends. False (with a message
// on standard error) when it cannot listen; the firmware runs on without it.
bool board_page_start_for_process(const BoardPageOptions& options);

}  // namespace board_page
