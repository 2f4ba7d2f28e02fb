// The board page's state line: what is taken from the simulator's `state` reply, what is left
// unknown, and that the line stays valid JSON whatever the reply held.

#include "board_page/board_state.h"

#include <network/json_get.h>

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace board_page {
namespace {

// A reply in which each part parses; the tests below damage one field at a time, so a part that
// turns unknown can be traced to that field.
const std::string kReply =
    "OK mode=firmware phase=running synced=1 switch=apps held=- status_lights_frames=3 status_lights_last=- "
    "status_lights_preset=fade status_lights_color=123456 status_lights_alpha=ff status_lights_brightness=0.390 "
    "status_lights_bad_frames=0 matter_switch=on matter_startup=last matter_fabrics=2 matter_window=closed";

// Swaps the value of one field. The leading space in the search keeps "switch" from matching
// inside "matter_switch". The field must be present: a failed find is not checked and the
// replacement would land at an unrelated place. For the last field no space follows, and replace
// then runs to the end of the string.
std::string with(std::string reply, const std::string& field, const std::string& value) {
    const size_t at = reply.find(" " + field + "=");
    const size_t start = at + field.size() + 2;
    return reply.replace(start, reply.find(' ', start) - start, value);
}

TEST(BoardState, ReadsTheSimulatorsState) {
    const CoprocState state = coproc_state_parse(kReply);
    EXPECT_EQ(state.switch_position, "apps");
    ASSERT_TRUE(state.lights.known);
    EXPECT_EQ(state.lights.preset, "fade");
    EXPECT_EQ(state.lights.color, "123456");
    EXPECT_DOUBLE_EQ(state.lights.brightness, 0.39);
    ASSERT_TRUE(state.matter.known);
    EXPECT_TRUE(state.matter.on);
    EXPECT_EQ(state.matter.fabrics, 2u);
}

// A field the page cannot trust leaves its part unknown; the other parts are still read.
TEST(BoardState, MalformedFieldsStayUnknown) {
    struct Case {
        const char* field;
        const char* value;
        // Exactly one of the three flags is false in each row: the part that the damaged field
        // belongs to.
        bool switch_known;
        bool lights_known;
        bool matter_known;
    };
    // The colour rows are one digit short, one too long and one with a letter outside hex, then
    // one whose quote and brace would end a JSON string early if copied. 1.001 is just above full
    // brightness, and 99999999999 is more than 32 bits hold.
    const Case cases[] = {
        {"switch", "home", false, true, true},
        {"switch", "apps\"", false, true, true},
        {"status_lights_preset", "disco", true, false, true},
        {"status_lights_preset", "", true, false, true},
        {"status_lights_color", "12345", true, false, true},
        {"status_lights_color", "1234567", true, false, true},
        {"status_lights_color", "12345G", true, false, true},
        {"status_lights_color", "\"}\",x", true, false, true},
        {"status_lights_brightness", "1.001", true, false, true},
        {"status_lights_brightness", "-0.1", true, false, true},
        {"status_lights_brightness", "nan", true, false, true},
        {"status_lights_brightness", "0.5x", true, false, true},
        {"matter_switch", "maybe", true, true, false},
        {"matter_fabrics", "-1", true, true, false},
        {"matter_fabrics", "99999999999", true, true, false},
        {"matter_fabrics", "", true, true, false},
    };
    for(const Case& c : cases) {
        const CoprocState state = coproc_state_parse(with(kReply, c.field, c.value));
        EXPECT_EQ(!state.switch_position.empty(), c.switch_known) << c.field << "=" << c.value;
        EXPECT_EQ(state.lights.known, c.lights_known) << c.field << "=" << c.value;
        EXPECT_EQ(state.matter.known, c.matter_known) << c.field << "=" << c.value;
    }
}

TEST(BoardState, NoStateFromAnErrorOrAnOlderSimulator) {
    // The last entry skips the three characters "OK ", leaving well-formed fields without the
    // success word; they must not be read either.
    for(const char* reply : {"", "ERR unknown command 'state'", "OK", "OK mode=firmware synced=1", kReply.c_str() + 3}) {
        const CoprocState state = coproc_state_parse(reply);
        EXPECT_TRUE(state.switch_position.empty()) << reply;
        EXPECT_FALSE(state.lights.known) << reply;
        EXPECT_FALSE(state.matter.known) << reply;
    }
}

TEST(BoardState, Line) {
    BoardState state;
    state.lux = 250;
    state.front_visible = true;
    state.front_frames = 12;
    state.back_frames = 3;
    state.coprocessor = true;
    state.coproc = coproc_state_parse(kReply);
    state.speaker = {true, 10000};
    state.http_api = "127.0.0.1:8080";
    // Compared as exact text, which pins the order of the keys and the number formats: one decimal
    // for lux, three for brightness. back_on was not set above and still appears, as false.
    EXPECT_EQ(board_state_json(state),
        "{\"lux\":250.0,\"front_visible\":true,\"front_frames\":12,\"back_on\":false,\"back_frames\":3,"
        "\"coprocessor\":true,\"switch\":\"apps\","
        "\"status_lights\":{\"preset\":\"fade\",\"color\":\"123456\",\"brightness\":0.390},"
        "\"matter\":{\"switch\":\"on\",\"fabrics\":2},\"speaker\":{\"playing\":true,\"peak\":10000},"
        "\"http_api\":\"127.0.0.1:8080\"}");

    // Nothing known from the simulator; an address that is none is left out.
    BoardState unknown;
    // Copied as it stands, the quote would close the JSON string after x.
    unknown.http_api = "x\"y";
    EXPECT_EQ(board_state_json(unknown),
        "{\"lux\":0.0,\"front_visible\":false,\"front_frames\":0,\"back_on\":false,\"back_frames\":0,"
        "\"coprocessor\":false,\"switch\":\"\",\"status_lights\":null,\"matter\":null,"
        "\"speaker\":{\"playing\":false,\"peak\":0},\"http_api\":\"\"}");
}

// Whatever the reply holds, the line parses as JSON.
TEST(BoardState, RandomRepliesGiveValidLines) {
    std::mt19937 random(7);
    // Quotes, backslashes and braces are in the mix because they are what could break the JSON if
    // a value were copied unchecked.
    const std::string alphabet = "OK =\"\\{},.-0123456789abcdefxswitchstatus_lights_presetcolorbrightnessmatter_fabricson";
    for(int i = 0; i < 5000; i++) {
        std::string reply = "OK";
        const size_t length = random() % 120;
        for(size_t n = 0; n < length; n++) reply += alphabet[random() % alphabet.size()];
        // Even rounds keep the random text after "OK". Odd rounds put up to 8 of its characters
        // into a good reply, the colour when i % 4 is 1 and the fabrics when it is 3, so the
        // damage reaches the field checks instead of failing earlier. With length 0 the substr
        // starts at the end and gives an empty value.
        if(i % 2) reply = with(kReply, i % 4 == 1 ? "status_lights_color" : "matter_fabrics", reply.substr(2, 8));
        BoardState state;
        state.coproc = coproc_state_parse(reply);
        const std::string line = board_state_json(state);
        int token = 0;
        // Offset 0 with a token as long as the line means that one JSON value spans all of it,
        // with nothing trailing.
        EXPECT_EQ(net_json_get(line, "$", &token), 0) << reply << "\n" << line;
        EXPECT_EQ(static_cast<size_t>(token), line.size()) << line;
        std::string address;
        EXPECT_TRUE(net_json_get_str(line, "$.http_api", &address)) << line;
    }
}

}  // namespace
}  // namespace board_page
