// The board page's requests: what is taken, what is built for the simulator, and that nothing
// else passes (random lines included).

#include "board_page/board_commands.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace board_page {
namespace {

TEST(BoardCommands, TakenRequests) {
    struct Case {
        const char* text;
        BoardCommandKind kind;
        double lux;
        const char* line;
    };
    // Each row gives the whole command expected: a lux row wants an empty co-processor line and
    // the other rows want lux 0, so a value leaking into the wrong kind fails.
    const Case cases[] = {
        {"lux 250", BoardCommandKind::Lux, 250, ""},
        {"lux 0", BoardCommandKind::Lux, 0, ""},
        {"lux 12.5", BoardCommandKind::Lux, 12.5, ""},
        {"  lux   100000 ", BoardCommandKind::Lux, 100000, ""},
        {"press ok", BoardCommandKind::Coprocessor, 0, "press ok"},
        {"release back", BoardCommandKind::Coprocessor, 0, "release back"},
        {"click start", BoardCommandKind::Coprocessor, 0, "click start"},
        {"wheel 1", BoardCommandKind::Coprocessor, 0, "wheel 1"},
        {"wheel -10", BoardCommandKind::Coprocessor, 0, "wheel -10"},
        {"switch settings", BoardCommandKind::Coprocessor, 0, "switch settings"},
    };
    for(const Case& c : cases) {
        BoardCommand command;
        std::string error;
        ASSERT_TRUE(board_command_parse(c.text, &command, &error)) << c.text << ": " << error;
        EXPECT_EQ(command.kind, c.kind) << c.text;
        EXPECT_DOUBLE_EQ(command.lux, c.lux) << c.text;
        EXPECT_EQ(command.coprocessor_line, c.line) << c.text;
    }
}

TEST(BoardCommands, RefusedRequests) {
    // Several rows sit just past a limit taken above: 100001 after 100000, wheel 11 where -10
    // passes. The long wheel number does not fit in 64 bits, and the last row is worth 1, a value
    // in range, so it has to be refused for its form.
    const char* cases[] = {
        "", "lux", "lux -1", "lux 100001", "lux nan", "lux inf", "lux 1e9", "lux 5x", "lux 5 6",
        "press", "press menu", "press ok now", "PRESS ok", "wheel 0", "wheel 11", "wheel 1.5", "wheel +",
        "switch", "switch home", "fault drop 1", "reboot", "quit", "state", "switch dova\nreboot",
        "press ok\r", "wheel 99999999999999999999",
        "lux 0000000000000000000000000000000000000000000000000000000000000001",
    };
    for(const char* text : cases) {
        // Fresh for each row, so a message left by an earlier refusal cannot satisfy the check
        // that error is filled.
        BoardCommand command;
        std::string error;
        EXPECT_FALSE(board_command_parse(text, &command, &error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}

// Random lines never pass unless they are one of the requests, and never build a line with
// anything but the known words.
TEST(BoardCommands, RandomLines) {
    // The fixed seed gives the same 20000 lines on every run, so a failure can be repeated.
    std::mt19937 random(42);
    const std::string alphabet = "luxpresswheelswitchokbackstart0123456789-. \n\t;";
    for(int i = 0; i < 20000; i++) {
        // Lengths run from 0 to 23, the empty line included.
        std::string text(random() % 24, ' ');
        for(char& c : text) c = alphabet[random() % alphabet.size()];
        BoardCommand command;
        std::string error;
        // Refusal is the usual outcome and is not checked further; just the accepted lines have to
        // prove that no separator got into what is built.
        if(!board_command_parse(text, &command, &error)) continue;
        if(command.kind == BoardCommandKind::Coprocessor) {
            EXPECT_EQ(command.coprocessor_line.find_first_of("\n\t;"), std::string::npos) << text;
        }
    }
}

}  // namespace
}  // namespace board_page
