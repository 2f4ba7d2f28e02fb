// POST and DELETE /api/display/draw on the whole firmware: the real server, the desktop bringing
// the real canvas application to the front, and what the display models show.

#include "web_test_support.h"

#include "board_control/coproc_control.h"
#include "board_control/display_control.h"
#include "host_kernel/sim_clock.h"
#include "host_testing/firmware_runner.h"
#include "host_testing/simulated_board.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using board_control::kBackHeight;
using board_control::kBackWidth;
using board_control::kFrontHeight;
using board_control::kFrontWidth;

namespace {

// Set once by SetUpTestSuite from the board; call() needs it, so no request can go out before
// that.
uint16_t g_port = 0;

// The whole body is compared, so the closing newline is part of the expected answer.
constexpr const char* kOk = "{\"result\":\"OK\"}\n";
constexpr const char* kBadRequest = "{\"error\":\"Bad Request\"}\n";

// Half open, so {0, 0, 30, 16} covers columns 0 to 29 and rows 0 to 15, and neighbouring areas can
// share an edge without counting a pixel twice.
struct Rect {
    int x0, y0, x1, y1;  // x1, y1 excluded
};

constexpr Rect kFrontAll = {0, 0, kFrontWidth, kFrontHeight};
constexpr Rect kBackAll = {0, 0, kBackWidth, kBackHeight};
// Where the back display shows the front's mirror (144 x 32, centred, left of the status bar).
constexpr Rect kMirror = {2, 24, 146, 56};

// Counts the pixels of the area with at least one channel above 40, so a faint glow does not pass
// for drawing. The area must lie within the picture, because the index is computed without
// clipping.
int lit_front(const board_control::FrontPicture& picture, Rect r) {
    int count = 0;
    for(int y = r.y0; y < r.y1; y++) {
        for(int x = r.x0; x < r.x1; x++) {
            // Three bytes for a pixel, row after row: on a front 72 wide, column 2 of row 2 starts
            // at byte (2 * 72 + 2) * 3 = 438.
            const uint8_t* p = &picture.rgb[static_cast<size_t>((y * kFrontWidth + x) * 3)];
            if(p[0] > 40 || p[1] > 40 || p[2] > 40) count++;
        }
    }
    return count;
}

// Any grey level counts: the mirror shows red as a dim grey.
int lit_back(const board_control::BackPicture& picture, Rect r) {
    int count = 0;
    for(int y = r.y0; y < r.y1; y++) {
        for(int x = r.x0; x < r.x1; x++) {
            // The back picture has one byte for a pixel, so the index is not multiplied by three
            // as it is for the front.
            if(picture.grey[static_cast<size_t>(y * kBackWidth + x)] > 0) count++;
        }
    }
    return count;
}

// The parent folders are made first because opening a stream does not create them. Binary mode
// keeps picture bytes from being changed as line ends.
void write_file(const std::string& path, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// A ".bin" picture of one colour, RGB888.
std::string solid_image(int width, int height, uint8_t r, uint8_t g, uint8_t b) {
    // Width, height and stride each get a single byte here, followed by zeros. The stride is three
    // times the width, so a width of 85 (stride 255) is the largest that fits.
    const int stride = width * 3;
    // The braces make a string from a list of chars, which keeps the zero bytes; a string literal
    // passed as a C string would end at the first of them.
    std::string bin = {0x19, 0x0F, 0, 0, static_cast<char>(width), 0, static_cast<char>(height), 0,
        static_cast<char>(stride), 0, 0, 0};
    // Blue goes first and red last in each pixel. With the order swapped, the blue picture would
    // come out red and the image test would fail.
    for(int i = 0; i < width * height; i++) {
        bin += static_cast<char>(b);
        bin += static_cast<char>(g);
        bin += static_cast<char>(r);
    }
    return bin;
}

// `extra` is pasted in just before the closing brace, so it must start with a comma and be valid
// JSON members, such as ,"x":40.
std::string text_element(const std::string& id, const std::string& extra = "") {
    return R"({"id":")" + id + R"(","type":"text","text":"888","font":"big")" + extra + "}";
}

// `elements` is one or more JSON objects joined by commas, without the brackets. Nothing is
// escaped, so both arguments must already be fit to stand inside JSON.
std::string body_of(const std::string& app_id, const std::string& elements) {
    return R"({"app_id":")" + app_id + R"(","elements":[)" + elements + "]}";
}

// One board is booted for the whole suite and shared through static members. The tests act on it
// by HTTP, buttons and the simulated clock, and judge the result by the display pictures and by
// the console log, which shows the applications starting and returning.
class CanvasDrawTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        board_ = new host_testing::SimulatedBoard({
            .http_api = true,
            .prepare_card =
                [](const std::string& ext) {
                    // The two folders match the two ways to name a picture: "path":"green.bin"
                    // from application painter finds the first, "builtin_image":"painter/blue" the
                    // second.
                    write_file(ext + "/assets/painter/green.bin", solid_image(8, 8, 0, 255, 0));
                    write_file(ext + "/apps_assets/painter/images/blue.bin", solid_image(6, 6, 0, 0, 255));
                },
        });
        // The port and the handles are taken before booting, since the waits, clicks and requests
        // that follow all go through them.
        g_port = board_->http_port();
        runner_ = &board_->runner();
        control_ = &board_->control();
        ASSERT_TRUE(board_->boot());
        // A first power-on waits for Start before anything else may come to the front.
        ASSERT_NE(runner_->wait_for_console("First power-on: waiting for Start", 10s), std::string::npos)
            << runner_->console();
        ASSERT_EQ(control_->request("wait open 0 5000"), "OK");
        ASSERT_TRUE(control_->click(board_control::Button::Start));
        // The status position: the timer application never takes the front from these tests.
        set_switch(board_control::SwitchPosition::Status);
        // Full brightness, so that the models' pictures show the colours as drawn.
        ASSERT_EQ(call("POST", "/api/display/brightness?front=100&back=100").body, kOk);
    }

    // Clearing before each test rather than after it means that a test which stopped halfway
    // cannot leave its drawing to the next one.
    void SetUp() override {
        clear_canvas();
    }

    static web_test::Response call(const std::string& method, const std::string& target, const std::string& body = "") {
        return web_test::exchange(g_port, web_test::request(method, target, "", body));
    }

    static web_test::Response draw(const std::string& body) {
        return call("POST", "/api/display/draw", body);
    }

    // The device's UTC clock, from GET /api/time ("2026-12-15T09:52:29+01:00").
    static long long device_utc_seconds() {
        const auto r = call("GET", "/api/time");
        const size_t at = r.body.find("\"timestamp\":\"");
        // Callers get -1 both when the field is absent and when its text does not give all nine
        // parts, so they check for a positive value.
        if(at == std::string::npos) return -1;
        std::tm tm{};
        char sign = '+';
        int oh = 0;
        int om = 0;
        // The 13 characters skipped are the key with its quotes, the colon and the opening quote
        // of the value. The nine parts are six for date and time, the sign, and two for the
        // offset.
        if(std::sscanf(r.body.c_str() + at + 13, "%d-%d-%dT%d:%d:%d%c%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
               &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &sign, &oh, &om) != 9) {
            return -1;
        }
        // struct tm counts years from 1900 and months from 0, so 2026-12 becomes 126 and 11.
        tm.tm_year -= 1900;
        tm.tm_mon -= 1;
        // timegm takes the fields as UTC although they are local time, so the offset is subtracted
        // afterwards: 09:52:29+01:00 has an offset of 3600 and gives 08:52:29 UTC.
        const long long offset = (oh * 3600LL + om * 60LL) * (sign == '-' ? -1 : 1);
        return static_cast<long long>(timegm(&tm)) - offset;
    }

    // Applications started so far.
    static size_t starts() {
        const std::string console = runner_->console();
        size_t count = 0;
        // Searching on from one past the last match finds each start once. The log covers
        // everything since boot, so callers compare two counts instead of expecting a fixed one.
        for(size_t at = console.find("Starting "); at != std::string::npos; at = console.find("Starting ", at + 1)) count++;
        return count;
    }

    // Waits until the desktop has started something after `before` starts and then nothing more
    // for a while: a draw during a change of application would lose its place in the desktop's
    // queue to the change's own requests.
    static void wait_settled(size_t before) {
        // `before` must be counted before the action that causes the start. A value of 0 is met by
        // any start since boot, which leaves only the quiet period to wait for.
        ASSERT_TRUE(net_test::wait_until([&] { return starts() > before; })) << runner_->console();
        // Ends when two counts 300 ms apart agree, and each new start begins another round: counts
        // of 5, 6, 6 take two sleeps.
        for(size_t seen = starts();;) {
            std::this_thread::sleep_for(300ms);
            const size_t now = starts();
            if(now == seen) break;
            seen = now;
        }
    }

    static void set_switch(board_control::SwitchPosition position) {
        // Counted before the switch moves; a quick start would otherwise already be in the count,
        // and the wait for a higher one would run out.
        const size_t before = starts();
        ASSERT_TRUE(control_->set_switch(position));
        wait_settled(before);
    }

    static bool canvas_runs() {
        const std::string console = runner_->console();
        // The log is never reset, so the last start is the one that matters. The canvas counts as
        // running until some "App returned" follows it, as that search names no application.
        const size_t started = console.rfind("Starting Canvas");
        if(started == std::string::npos) return false;
        return console.find("App returned", started) == std::string::npos;
    }

    // Removes everything and waits until the canvas has exited (the switch's application is back).
    // (and the desktop has brought the switch's application back).
    static void clear_canvas() {
        // Without an app_id the canvas clears whatever it shows, whoever owns it. OK is also
        // expected when no canvas is running, as before the first test.
        EXPECT_EQ(call("DELETE", "/api/display/draw").body, kOk);
        EXPECT_TRUE(net_test::wait_until([] { return !canvas_runs(); }, 5000)) << runner_->console();
        // After the canvas returns there is a moment with no application in front. This waits for
        // a start logged after the last return, and passes at once if nothing has returned yet.
        EXPECT_TRUE(net_test::wait_until([] {
            const std::string console = runner_->console();
            const size_t returned = console.rfind("App returned");
            return returned == std::string::npos || console.find("Starting ", returned) != std::string::npos;
        })) << runner_->console();
        // The 0 is already exceeded, so this only waits for the starts to stop; a draw sent
        // earlier could get lost among the desktop's own requests.
        wait_settled(0);
    }

    // Takes a fresh picture for each try. A condition that only asks for darkness can hold before
    // the drawing arrives, so most callers also ask for lit pixels somewhere.
    static bool wait_front(const std::function<bool(const board_control::FrontPicture&)>& done) {
        return net_test::wait_until([&] { return done(board_control::front_picture()); }, 5000);
    }

    static bool wait_back(const std::function<bool(const board_control::BackPicture&)>& done) {
        return net_test::wait_until([&] { return done(board_control::back_picture()); }, 5000);
    }

    static host_testing::SimulatedBoard* board_;  // never deleted: the firmware runs until the process ends
    static board_control::CoprocControl* control_;
    static FirmwareRunner* runner_;
};

// Static members that are not inline need a definition outside the class. The pointers stay null
// until SetUpTestSuite fills them.
host_testing::SimulatedBoard* CanvasDrawTest::board_ = nullptr;
board_control::CoprocControl* CanvasDrawTest::control_ = nullptr;
FirmwareRunner* CanvasDrawTest::runner_ = nullptr;

TEST_F(CanvasDrawTest, TextOnTheFrontIsMirroredOnTheBack) {
    ASSERT_EQ(draw(body_of("clock", text_element("t", R"(,"x":0,"y":0,"align":"top_left","color":"#ff0000ff")"))).body,
        kOk) << runner_->console();
    // No wait is needed: the canvas reports a result only after it has handled the request, so an
    // OK means that it is already running.
    EXPECT_TRUE(canvas_runs());
    // Red digits in the top-left corner, nothing on the right half.
    ASSERT_TRUE(wait_front([](const auto& p) {
        // Both halves are needed: the lit corner shows that the text has arrived, the dark columns
        // from 36 on that it went to the left.
        return lit_front(p, {0, 0, 30, 16}) > 20 && lit_front(p, {36, 0, 72, 16}) == 0;
    }));
    const auto front = board_control::front_picture();
    // Stricter than lit_front, which ignores channels up to 40: here a single unit of green or
    // blue anywhere on the front fails the test.
    for(size_t i = 0; i < front.rgb.size(); i += 3) {
        EXPECT_EQ(front.rgb[i + 1], 0) << i;  // no green
        EXPECT_EQ(front.rgb[i + 2], 0) << i;  // no blue
    }
    // With nothing on the back, the back shows the front.
    EXPECT_TRUE(wait_back([](const auto& p) { return lit_back(p, kMirror) > 20; }));
}

// Works through canvas_element_position: at x 72, y 16 the size of the display is taken off, which
// leaves 0 and 0 from its bottom-right corner before the font's nudge. The centred text at 36, 8
// likewise loses half of each size and again comes to 0 and 0.
TEST_F(CanvasDrawTest, AlignmentPutsTheAnchorOnThePoint) {
    // The bottom-right corner of the text on the display's bottom-right corner.
    ASSERT_EQ(draw(body_of("a", text_element("t", R"(,"x":72,"y":16,"align":"bottom_right")"))).body, kOk);
    ASSERT_TRUE(wait_front([](const auto& p) {
        return lit_front(p, {50, 4, 72, 16}) > 20 && lit_front(p, {0, 0, 40, 16}) == 0;
    }));
    // Re-sent with the same id: moved, not doubled.
    ASSERT_EQ(draw(body_of("a", text_element("t", R"(,"x":36,"y":8,"align":"center")"))).body, kOk);
    ASSERT_TRUE(wait_front([](const auto& p) {
        // The dark strip from column 52 on is where the first text stood. Had the second request
        // made another object instead of reusing the one stored under "t", that strip would still
        // be lit.
        return lit_front(p, {24, 0, 48, 16}) > 20 && lit_front(p, {0, 0, 20, 16}) == 0 &&
               lit_front(p, {52, 0, 72, 16}) == 0;
    }));
}

TEST_F(CanvasDrawTest, ImagesFromUploadsAndFromApplicationArtwork) {
    const std::string elements = R"({"id":"g","type":"image","path":"green.bin","x":0,"y":0},)"
                                 R"({"id":"b","type":"image","builtin_image":"painter/blue","x":72,"y":0,"align":"top_right"})";
    ASSERT_EQ(draw(body_of("painter", elements)).body, kOk);
    ASSERT_TRUE(wait_front([](const auto& p) {
        // Sample points well inside each picture: the green one covers columns 0 to 7, the blue
        // one, 6 wide and aligned right at 72, columns 66 to 71.
        const uint8_t* green = &p.rgb[static_cast<size_t>((2 * kFrontWidth + 2) * 3)];
        const uint8_t* blue = &p.rgb[static_cast<size_t>((2 * kFrontWidth + 69) * 3)];
        // The main channel must be visible and the others below a quarter of it. Ratios instead of
        // exact values leave room for how the display model scales colours.
        return green[1] > 40 && green[0] < green[1] / 4 && green[2] < green[1] / 4 && blue[2] > 40 &&
               blue[0] < blue[2] / 4 && blue[1] < blue[2] / 4 && lit_front(p, {20, 0, 60, 16}) == 0;
    }));
    // A missing file shows the error glyph; paths out of the application's assets are refused.
    EXPECT_EQ(draw(body_of("painter", R"({"id":"m","type":"image","path":"none.bin","x":30})")).body, kOk);
    // Columns 30 to 39 were dark under the two pictures above, so any lit pixel there comes from
    // "m".
    EXPECT_TRUE(wait_front([](const auto& p) { return lit_front(p, {30, 0, 40, 16}) > 0; }));
    // The spelling is judged, not where the path ends up: the first one leads back into painter's
    // own folder and is still refused.
    for(const char* bad : {R"({"id":"x","type":"image","path":"../painter/green.bin"})",
            R"({"id":"x","type":"image","path":"/ext/assets/painter/green.bin"})",
            R"({"id":"x","type":"image","builtin_image":"../../assets/painter/green"})",
            R"({"id":"x","type":"image","builtin_image":"painter/../blue"})"}) {
        EXPECT_EQ(draw(body_of("painter", bad)).body, kBadRequest) << bad;
    }
    // The application id is a folder name in the upload path, so it must not climb out either,
    // even when the element's own path is harmless.
    EXPECT_EQ(draw(body_of("..", R"({"id":"x","type":"image","path":"painter/green.bin"})")).body, kBadRequest);
}

TEST_F(CanvasDrawTest, CountdownOnTheBackHidesTheMirror) {
    // Taken from the host's clock; the test only looks for drawn digits, so a device clock that
    // differs a little does no harm.
    const std::string until = std::to_string(std::time(nullptr) + 3600);
    const std::string countdown = R"({"id":"c","type":"countdown","timestamp":")" + until +
                                  R"(","direction":"time_left","show_hours":"always","display":"back","x":0,"y":0})";
    // One request reaches both displays: the text names none and goes to the front. A single
    // widget on the back is enough for canvas_update_mirror to hide the mirror, whose area starts
    // at row 24, below the rows checked for the countdown.
    ASSERT_EQ(draw(body_of("cd", text_element("f") + "," + countdown)).body, kOk);
    // The countdown in the back's top-left corner, and no mirror in the middle any more.
    ASSERT_TRUE(wait_back([](const auto& p) { return lit_back(p, {0, 0, 60, 16}) > 20 && lit_back(p, kMirror) == 0; }))
        << lit_back(board_control::back_picture(), kMirror);
    // The front keeps its text.
    EXPECT_TRUE(wait_front([](const auto& p) { return lit_front(p, kFrontAll) > 20; }))
        << lit_front(board_control::front_picture(), kFrontAll);
}

// An id keeps the type it was first drawn with. canvas_handle_update stops at the element that
// breaks this but does not undo the ones before it, so a refused request can still change the
// picture.
TEST_F(CanvasDrawTest, SameIdWithAnotherTypeIsRefused) {
    ASSERT_EQ(draw(body_of("a", text_element("t"))).body, kOk);
    ASSERT_TRUE(wait_front([](const auto& p) { return lit_front(p, kFrontAll) > 20; }));
    const auto before = board_control::front_picture();
    // The first element is applied, the second (same id, other type) fails the request.
    const std::string elements = text_element("u", R"(,"x":40)") +
                                 R"(,{"id":"t","type":"image","builtin_image":"painter/blue"})";
    EXPECT_EQ(draw(body_of("a", elements)).body, kBadRequest);
    // "u" comes before the refused element, so it must appear even though the answer was an error.
    EXPECT_TRUE(wait_front([&](const auto& p) { return lit_front(p, {40, 0, 72, 16}) > 20; }));
    // Only the left part is compared, because "u" has changed the rest. An equal count there means
    // that "t" is still the same text.
    EXPECT_EQ(lit_front(board_control::front_picture(), {0, 0, 30, 16}), lit_front(before, {0, 0, 30, 16}));
}

TEST_F(CanvasDrawTest, AnotherOwnerReplacesEverything) {
    ASSERT_EQ(draw(body_of("a", text_element("left", R"(,"x":0)") + "," + text_element("right", R"(,"x":40)"))).body,
        kOk);
    ASSERT_TRUE(wait_front([](const auto& p) { return lit_front(p, {0, 0, 30, 16}) > 20 && lit_front(p, {40, 0, 72, 16}) > 20; }));
    // The same owner adds without removing.
    ASSERT_EQ(draw(body_of("a", text_element("right", R"(,"x":45)"))).body, kOk);
    // "right" moves from 40 to 45, while "left" is not named in the request and must stay.
    EXPECT_TRUE(wait_front([](const auto& p) { return lit_front(p, {0, 0, 30, 16}) > 20; }));
    // Another owner: everything of "a" goes.
    ASSERT_EQ(draw(body_of("b", text_element("right", R"(,"x":45)"))).body, kOk);
    // The new owner uses the id "right" too, so the dark left side is what proves that the old
    // widgets were removed rather than updated.
    EXPECT_TRUE(wait_front([](const auto& p) { return lit_front(p, {0, 0, 40, 16}) == 0 && lit_front(p, {45, 0, 72, 16}) > 20; }));
    // Removing another application's elements leaves them (and still answers OK).
    EXPECT_EQ(call("DELETE", "/api/display/draw?app_id=a").body, kOk);
    // A hundred b's begin like the owner's id "b" without being equal to it, so they must not
    // count as the owner.
    EXPECT_EQ(call("DELETE", "/api/display/draw?app_id=" + std::string(100, 'b')).body, kOk);
    EXPECT_TRUE(canvas_runs());
    EXPECT_GT(lit_front(board_control::front_picture(), {45, 0, 72, 16}), 20);
    // The owner's removal empties the canvas, which exits.
    EXPECT_EQ(call("DELETE", "/api/display/draw?app_id=b").body, kOk);
    EXPECT_TRUE(net_test::wait_until([] { return !canvas_runs(); })) << runner_->console();
}

// Time moves only in steps given to the simulated clock, so lifetimes of seconds are tested
// without waiting for them. The steps stay at least half a second away from each expiry.
TEST_F(CanvasDrawTest, TimeoutsExpireWithTheClock) {
    const std::string elements = text_element("short", R"(,"x":0,"timeout":5)") + "," +
                                 text_element("long", R"(,"x":40,"timeout":3600)");
    ASSERT_EQ(draw(body_of("t", elements)).body, kOk);
    ASSERT_TRUE(wait_front([](const auto& p) { return lit_front(p, {0, 0, 30, 16}) > 20 && lit_front(p, {40, 0, 72, 16}) > 20; }));
    sim_clock_advance_ms(3000);
    EXPECT_GT(lit_front(board_control::front_picture(), {0, 0, 30, 16}), 20);
    // 3000 + 2500 = 5500 ms, just past the 5 seconds of "short", while "long" has almost its whole
    // hour left and keeps the canvas running.
    sim_clock_advance_ms(2500);
    EXPECT_TRUE(wait_front([](const auto& p) { return lit_front(p, {0, 0, 30, 16}) == 0 && lit_front(p, {40, 0, 72, 16}) > 20; }));
    // Re-sending restarts the lifetime.
    ASSERT_EQ(draw(body_of("t", text_element("long", R"(,"x":40,"timeout":10)"))).body, kOk);
    sim_clock_advance_ms(8000);
    EXPECT_TRUE(canvas_runs());
    ASSERT_EQ(draw(body_of("t", text_element("long", R"(,"x":40,"timeout":10)"))).body, kOk);
    // 16 seconds after the first request with a timeout of 10, but only 8 after the second. The
    // canvas would be gone by now if the second had not started the lifetime afresh.
    sim_clock_advance_ms(8000);
    EXPECT_TRUE(canvas_runs());
    // The last one gone: the canvas exits.
    sim_clock_advance_ms(2500);
    EXPECT_TRUE(net_test::wait_until([] { return !canvas_runs(); })) << runner_->console();
}

TEST_F(CanvasDrawTest, DisplayUntilFollowsTheUtcClock) {
    // A moment in the past shows for one second.
    ASSERT_EQ(draw(body_of("u", text_element("past", R"(,"display_until":"1000")") + "," +
                                    text_element("keep", R"(,"x":40)"))).body,
        kOk);
    ASSERT_TRUE(wait_front([](const auto& p) { return lit_front(p, {0, 0, 30, 16}) > 20; }));
    // canvas_element_lifetime gives a past moment 1 second, so 1200 ms is enough. "keep" has no
    // lifetime and stops the canvas from exiting when "past" goes.
    sim_clock_advance_ms(1200);
    EXPECT_TRUE(wait_front([](const auto& p) { return lit_front(p, {0, 0, 30, 16}) == 0 && lit_front(p, {40, 0, 72, 16}) > 20; }));

    // Thirty seconds ahead of the device's clock.
    const long long now = device_utc_seconds();
    ASSERT_GT(now, 0);
    ASSERT_EQ(draw(body_of("u", text_element("soon", R"(,"display_until":")" + std::to_string(now + 30) + "\""))).body, kOk);
    ASSERT_TRUE(wait_front([](const auto& p) { return lit_front(p, {0, 0, 30, 16}) > 20; }));
    sim_clock_advance_ms(20000);
    EXPECT_GT(lit_front(board_control::front_picture(), {0, 0, 30, 16}), 20);
    // 20 + 12 = 32 seconds, two past the asked moment, which leaves room for the clock being read
    // in whole seconds.
    sim_clock_advance_ms(12000);
    // Only the left columns are checked, as "keep" belongs to the same owner and still stands at
    // 40.
    EXPECT_TRUE(wait_front([](const auto& p) { return lit_front(p, {0, 0, 30, 16}) == 0; }));
}

TEST_F(CanvasDrawTest, ScrollingTextMoves) {
    // The text is far wider than its width of 72, so there is something to scroll.
    const std::string text = R"({"id":"s","type":"text","text":"A LONG SCROLLING LINE OF TEXT","font":"medium",)"
                             R"("width":72,"scroll_rate":600})";
    ASSERT_EQ(draw(body_of("s", text)).body, kOk);
    ASSERT_TRUE(wait_front([](const auto& p) { return lit_front(p, kFrontAll) > 20; }));
    const auto first = board_control::front_picture();
    sim_clock_advance_ms(1000);  // ten pixels at 600 a minute
    // Any changed pixel counts as movement; the lit count rules out a picture that changed only
    // because the text vanished.
    EXPECT_TRUE(wait_front([&](const auto& p) { return p.rgb != first.rgb && lit_front(p, kFrontAll) > 20; }));
}

// The text has no lifetime, so only the button can end the canvas. The input callback just stops
// the event loop and the canvas then exits on its own thread, hence the wait.
TEST_F(CanvasDrawTest, BackButtonClosesTheCanvas) {
    ASSERT_EQ(draw(body_of("k", text_element("t"))).body, kOk);
    ASSERT_TRUE(canvas_runs());
    ASSERT_TRUE(control_->click(board_control::Button::Back));
    EXPECT_TRUE(net_test::wait_until([] { return !canvas_runs(); })) << runner_->console();
}

// Bodies that break a rule: 400 and nothing already drawn changes.
TEST_F(CanvasDrawTest, RefusedBodiesLoseNothing) {
    ASSERT_EQ(draw(body_of("keep", text_element("t", R"(,"timeout":600)"))).body, kOk);
    ASSERT_TRUE(wait_front([](const auto& p) { return lit_front(p, kFrontAll) > 20; }));
    const auto before = board_control::front_picture();
    // 9000 characters make the body too large as a whole, which is answered 413 before any rule
    // about elements matters; it is therefore kept out of the list of 400 cases.
    const std::string huge_text = R"({"id":"h","type":"text","font":"small","text":")" + std::string(9000, 'W') + "\"}";
    std::string many;
    // 65 elements with the ids 0 to 64, one more than the 64 a canvas can hold.
    for(int i = 0; i < 65; i++) many += std::string(i ? "," : "") + R"({"id":")" + std::to_string(i) + R"(","type":"text","text":"a","font":"small"})";
    // Runs from broken JSON through a faulty envelope to faults in text, image and countdown
    // elements: missing fields, values out of range, and pairs that exclude each other, such as
    // timeout with display_until.
    const std::string bad[] = {
        "",
        "{",
        "[]",
        R"({"app_id":"keep"})",
        R"({"app_id":"keep","elements":[]})",
        R"({"app_id":"keep","elements":"x"})",
        R"({"APP_ID":"keep","elements":[)" + text_element("t") + "]}",
        body_of("keep", R"({"id":"t"})"),
        body_of("keep", R"({"id":"t","type":"circle"})"),
        body_of("keep", R"({"id":"t","type":"text","text":"a"})"),
        body_of("keep", R"({"id":"t","type":"text","text":"a","font":"huge"})"),
        body_of("keep", R"({"id":"t","type":"text","text":"\u263A","font":"small"})"),
        body_of("keep", R"({"id":"t","type":"text","text":"a","font":"small","color":"#12"})"),
        body_of("keep", R"({"id":"t","type":"text","text":"a","font":"small","width":0})"),
        body_of("keep", R"({"id":"t","type":"text","text":"a","font":"small","scroll_rate":-3})"),
        body_of("keep", R"({"id":"t","type":"text","text":"a","font":"small","align":"left"})"),
        body_of("keep", R"({"id":"t","type":"text","text":"a","font":"small","display":"both"})"),
        body_of("keep", R"({"id":"t","type":"text","text":"a","font":"small","timeout":3,"display_until":"9"})"),
        body_of("keep", R"({"id":"i","type":"image"})"),
        body_of("keep", R"({"id":"i","type":"image","path":"a.bin","builtin_image":"a/b"})"),
        body_of("keep", R"({"id":"i","type":"image","builtin_image":"nofolder"})"),
        body_of("keep", R"({"id":"c","type":"countdown","direction":"time_left","show_hours":"always"})"),
        body_of("keep", R"({"id":"c","type":"countdown","timestamp":"soon","direction":"time_left","show_hours":"always"})"),
        body_of("keep", R"({"id":"c","type":"countdown","timestamp":"5","show_hours":"always"})"),
        body_of("keep", R"({"id":"c","type":"countdown","timestamp":"5","direction":"time_left"})"),
        body_of("keep", many),
        body_of(std::string(64, 'a'), text_element("t")),
    };
    // Only the first 200 characters go into a failure message, since some of these bodies are
    // long.
    for(const std::string& body : bad) {
        const auto r = draw(body);
        EXPECT_EQ(r.status, 400) << body.substr(0, 200);
        EXPECT_EQ(r.body, kBadRequest) << body.substr(0, 200);
    }
    const auto big = draw(body_of("keep", huge_text));
    EXPECT_EQ(big.status, 413);
    EXPECT_EQ(big.body, "{\"error\":\"Payload Too Large\"}\n");
    EXPECT_TRUE(canvas_runs());
    // Compares every byte of the front: a refused body must not move, recolour or remove anything.
    EXPECT_EQ(board_control::front_picture().rgb, before.rgb);
}

// Numbers far beyond what the fields can hold are accepted and drawn, not refused. The last checks
// show that neither the server nor the canvas stopped over them.
TEST_F(CanvasDrawTest, EnormousValuesAreClipped) {
    const std::string elements =
        R"({"id":"far","type":"text","text":"X","font":"small","x":1e300,"y":-1e300,"align":"center"},)"
        R"({"id":"wide","type":"text","text":"WIDE","font":"small","width":1e300,"scroll_rate":1e300,"timeout":1e300},)"
        R"({"id":"until","type":"text","text":"U","font":"small","x":60,"display_until":"9223372036854775807"},)"
        R"({"id":"cd","type":"countdown","timestamp":"9223372036854775807","direction":"time_left","show_hours":"when_non_zero","x":-32768,"y":32767})";
    ASSERT_EQ(draw(body_of("big", elements)).body, kOk);
    // The limit is 5 instead of the usual 20 because the small font lights fewer pixels.
    ASSERT_TRUE(wait_front([](const auto& p) { return lit_front(p, {0, 0, 30, 16}) > 5; }));
    // A text as long as a body may carry, scrolling as slowly and as fast as asked.
    const std::string long_text = std::string(7600, 'M');
    // The second rate is the largest 32-bit unsigned value, the type the canvas converts the rate
    // to. The 7600 letters still fit into a body, unlike the 9000 of the refused one.
    for(const char* rate : {"1", "4294967295"}) {
        const std::string element = R"({"id":"long","type":"text","font":"big","width":72,"scroll_rate":)" +
                                    std::string(rate) + R"(,"text":")" + long_text + "\"}";
        EXPECT_EQ(draw(body_of("big", element)).body, kOk) << rate;
    }
    sim_clock_advance_ms(1000);
    EXPECT_EQ(call("GET", "/api/version").status, 200);
    EXPECT_TRUE(canvas_runs());
}

TEST_F(CanvasDrawTest, WidgetCountIsBounded) {
    // Builds the ids from `from` up to but not including `to`, each dot one column further right
    // than the last.
    auto batch = [](int from, int to) {
        std::string list;
        for(int i = from; i < to; i++) {
            list += std::string(list.empty() ? "" : ",") + R"({"id":"w)" + std::to_string(i) + R"(","type":"text","text":".","font":"small","x":)" +
                    std::to_string(i) + "}";
        }
        return list;
    };
    // 40 + 24 = 64 over two requests: the limit applies to what the canvas holds, not just to one
    // body.
    ASSERT_EQ(draw(body_of("many", batch(0, 40))).body, kOk);
    ASSERT_EQ(draw(body_of("many", batch(40, 64))).body, kOk);
    // The 65th id is refused; the ones drawn before stay, and known ids still update.
    EXPECT_EQ(draw(body_of("many", batch(64, 65))).body, kBadRequest);
    // An id already on the canvas skips the count check, so a full canvas can still be updated.
    EXPECT_EQ(draw(body_of("many", batch(0, 1))).body, kOk);
    EXPECT_TRUE(canvas_runs());
    EXPECT_TRUE(wait_front([](const auto& p) { return lit_front(p, {0, 0, 64, 16}) > 30; }));
}

// While the timer application is in front, drawing is refused and it stays in front.
TEST_F(CanvasDrawTest, TimerApplicationKeepsTheFront) {
    // The log may hold earlier starts of Dova, so the search begins where the log ended before the
    // switch moved.
    const size_t mark = runner_->console().size();
    set_switch(board_control::SwitchPosition::Dova);
    ASSERT_NE(runner_->console().find("Starting Dova", mark), std::string::npos);
    const auto r = draw(body_of("a", text_element("t")));
    EXPECT_EQ(r.status, 423);
    EXPECT_EQ(r.body, "{\"error\":\"Loader is busy with another app\"}\n");
    EXPECT_FALSE(canvas_runs());
    // Put back here because SetUp clears the canvas but leaves the switch alone; in this position
    // the next test could not draw.
    set_switch(board_control::SwitchPosition::Status);
}

// Random bodies through the real route: every one answered, and what was drawn stays.
TEST_F(CanvasDrawTest, FixedSeedFuzzOfTheRoute) {
    ASSERT_EQ(draw(body_of("fz", text_element("anchor", R"(,"x":0)"))).body, kOk);
    // The fixed seed gives the same bodies on every run with the same standard library, so a
    // failure can be repeated.
    std::mt19937 rng(1234);
    const std::string pieces[] = {"{", "}", "[", "]", ",", ":", "\"", "\"id\"", "\"type\"", "\"text\"", "\"image\"",
        "\"countdown\"", "\"elements\"", "\"app_id\"", "\"fz\"", "\"font\"", "\"small\"", "\"x\"", "1e309", "-5",
        "\"path\"", "\"../..\"", "\"builtin_image\"", "\"display\"", "\"back\"", "\"timeout\"", "0", "\"\\u0000\"",
        "\"timestamp\"", "\"1\"", "null", "true"};
    // The distribution includes its upper bound, hence n - 1; n must not be 0.
    auto pick = [&](size_t n) { return static_cast<size_t>(std::uniform_int_distribution<size_t>(0, n - 1)(rng)); };
    for(int i = 0; i < 150; i++) {
        // A correct beginning takes the bodies past the first checks and keeps the owner "fz". The
        // ids r0 to r4 repeat, so accepted bodies mostly update widgets instead of filling the
        // canvas.
        std::string body = "{\"app_id\":\"fz\",\"elements\":[{\"id\":\"r" + std::to_string(i % 5) + "\",";
        const size_t n = pick(24);
        for(size_t k = 0; k < n; k++) body += pieces[pick(std::size(pieces))];
        const auto r = draw(body);
        // Either outcome is fine for a random body; what fails is any other status, and the
        // message then shows the whole body.
        ASSERT_TRUE(r.status == 200 || r.status == 400) << r.raw << "\n" << body;
    }
    EXPECT_EQ(call("GET", "/api/version").status, 200);
    // The anchor text survives whatever the random bodies drew (only another owner removes it).
    EXPECT_TRUE(wait_front([](const auto& p) { return lit_front(p, {0, 0, 20, 16}) > 10; }));
}

}  // namespace
