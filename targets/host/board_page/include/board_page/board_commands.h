#pragma once
// The requests the board page's controls send, one text line each, checked before anything is
// done with them:
//   lux <value>                   the room's light, 0 .. 100000 lux
//   press|release|click <button>  ok, back, start
//   wheel <step>                  -10 .. 10, not 0 (> 0 is Up)
//   switch <position>             dova, status, off, apps, settings
// Button, wheel and switch requests go to the co-processor simulator's control socket; only the
// line built here is sent there, never the page's own text.

#include <string>
#include <string_view>

namespace board_page {

enum class BoardCommandKind { Lux, Coprocessor };

struct BoardCommand {
    BoardCommandKind kind = BoardCommandKind::Lux;
    double lux = 0;
    std::string coprocessor_line;  // the control request, for Coprocessor
};

// False (and `error` says why) for anything but the requests above.
bool board_command_parse(std::string_view text, BoardCommand* command, std::string* error);

}  // namespace board_page
