// Screen frames and the screen stream on the whole firmware: GET /api/screen and /api/screen/ws
// through the real server, their frames decoded here and compared with the GUI's own frames,
// with Python's WebSocket client, a socket client that answers nothing by itself, and the
// device's page and the board page in headless Chromium.

#include "web_test_support.h"
#include "ws_test_client.h"

#include "board_page/board_page.h"
#include "browser.h"
#include "gui/gui.h"
#include "gui/widget.h"
#include "host_testing/firmware_runner.h"
#include "host_testing/simulated_board.h"
#include "teko/core/record.h"
#include "toolbox/color.h"

#include <host_kernel/sim_clock.h>
#include <network/net_text.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

uint16_t g_port = 0;

using Bytes = std::vector<uint8_t>;
using ws_test::Frame;

constexpr size_t kFrontSize = 72 * 16 * 3;
constexpr size_t kBackSize = 160 * 80 / 2;
constexpr const char* kStreamPath = "/api/screen/ws";

// The run-length code, read as its format is written: a control byte with bit 7 clear repeats
// the block that follows that many times; with bit 7 set, that many (control & 0x7F) blocks
// follow as they are. Empty on a truncated or malformed stream.
Bytes rle_decode(std::string_view data, size_t block) {
    Bytes out;
    size_t at = 0;
    while(at < data.size()) {
        const auto control = static_cast<uint8_t>(data[at++]);
        const size_t count = control & 0x7F;
        if(count == 0) return {};
        const size_t take = (control & 0x80) ? count * block : block;
        if(at + take > data.size()) return {};
        if(control & 0x80) {
            out.insert(out.end(), data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + take));
        } else {
            for(size_t i = 0; i < count; i++) out.insert(out.end(), data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + take));
        }
        at += take;
    }
    return out;
}

// The GUI's frames now: the front as it is, the back as 4-bit grey (even pixel in the low
// nibble of each byte, the upper half of the 8-bit grey).
struct GuiFrames {
    Bytes front;
    Bytes back;
};

GuiFrames gui_frames(Gui* gui) {
    GuiFrames frames;
    gui_lock(gui);
    const uint8_t* front = gui_display_get_frame_buffer(gui, GuiDisplayIdFront);
    frames.front.assign(front, front + gui_display_get_frame_buffer_size(gui, GuiDisplayIdFront));
    const uint8_t* grey = gui_display_get_frame_buffer(gui, GuiDisplayIdBack);
    const size_t pixels = gui_display_get_frame_buffer_size(gui, GuiDisplayIdBack);
    gui_unlock(gui);
    for(size_t i = 0; i + 1 < pixels; i += 2) frames.back.push_back(static_cast<uint8_t>((grey[i] >> 4) | ((grey[i + 1] >> 4) << 4)));
    return frames;
}

// A picture that covers both displays on the System layer, so that the frames stay still
// whatever runs below: stripes that make both repeat and literal runs.
class StillPicture {
public:
    explicit StillPicture(Gui* gui)
        : gui_(gui) {
        gui_lock(gui_);
        GuiLayer* layer = gui_get_layer(gui_, GuiLayerIdSystem);
        front_ = cover(gui_layer_get_root_widget(layer, GuiDisplayIdFront), 72, 16);
        const uint32_t colours[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0x804020, 0x102030};
        for(int i = 0; i < 6; i++) block(front_, 4 + i * 11, i % 3, 1 + i, 16 - i, colours[i]);
        back_ = cover(gui_layer_get_root_widget(layer, GuiDisplayIdBack), 160, 80);
        for(int i = 0; i < 8; i++) block(back_, 3 + i * 19, i * 5, 1 + 2 * i, 80 - i * 7, 0x101010 * static_cast<uint32_t>(2 * i + 1));
        gui_unlock(gui_);
    }
    ~StillPicture() {
        gui_lock(gui_);
        widget_free(front_);
        widget_free(back_);
        gui_unlock(gui_);
    }
    StillPicture(const StillPicture&) = delete;
    StillPicture& operator=(const StillPicture&) = delete;

    // The frames once the GUI has drawn the picture and nothing changes any more.
    GuiFrames settled() const {
        GuiFrames last = gui_frames(gui_);
        for(int round = 0; round < 100; round++) {
            std::this_thread::sleep_for(50ms);
            GuiFrames now = gui_frames(gui_);
            if(now.front == last.front && now.back == last.back && now.front[(15 * 72 + 4) * 3 + 2] == 0xFF) return now;
            last = std::move(now);
        }
        return last;
    }

private:
    static Widget* cover(LumenObj* root, int width, int height) {
        Widget* w = widget_alloc(root);
        widget_set_pos(w, 0, 0);
        widget_set_size(w, width, height);
        widget_set_background_color(w, color_hex_to_rgb(0x000000));
        return w;
    }
    static void block(Widget* parent, int x, int y, int width, int height, uint32_t rgb) {
        Widget* w = widget_alloc(widget_get_obj(parent));
        widget_set_pos(w, x, y);
        widget_set_size(w, width, height);
        widget_set_background_color(w, color_hex_to_rgb(rgb));
    }

    Gui* gui_;
    Widget* front_ = nullptr;
    Widget* back_ = nullptr;
};

Bytes base64_body(const std::string& body) {
    if(body.size() < 2 || body.substr(body.size() - 2) != "\r\n") return {};
    Bytes out(body.size());
    const long n = net_base64_decode(std::string_view(body).substr(0, body.size() - 2), out.data(), out.size());
    if(n < 0) return {};
    out.resize(static_cast<size_t>(n));
    return out;
}

class ScreenStreamTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // The board's card holds the device's page.
        board_ = new host_testing::SimulatedBoard({.http_api = true});
        g_port = board_->http_port();
        runner_ = &board_->runner();
        ASSERT_TRUE(board_->boot());
        gui_ = static_cast<Gui*>(teko_record_open(RECORD_GUI));
        picture_ = new StillPicture(gui_);
        frames_ = picture_->settled();
    }
    static void TearDownTestSuite() {
        // The firmware runs until the process ends (one boot per process).
    }

    // Every test starts without stream clients: those of the test before have left.
    void SetUp() override {
        ASSERT_TRUE(net_test::wait_until([] { return stream_log_count("joined") == stream_log_count("left"); }))
            << runner_->console();
    }

    // Lines of the stream's log that end in `word`.
    static size_t stream_log_count(const std::string& word) {
        const std::string console = runner_->console();
        const std::string tail = " " + word + "\r\n";
        size_t count = 0;
        for(size_t at = console.find("[ScreenStream]"); at != std::string::npos; at = console.find("[ScreenStream]", at + 1)) {
            const size_t end = console.find("\r\n", at);
            if(end != std::string::npos && console.compare(end + 2 - tail.size(), tail.size(), tail) == 0) count++;
        }
        return count;
    }

    static web_test::Response call(const std::string& method, const std::string& target) {
        return web_test::exchange(g_port, web_test::request(method, target));
    }

    // Opens a stream and chooses a display; the reply to the choice.
    static std::string watch(ws_test::Client& client, int display) {
        if(client.open(g_port, kStreamPath) != 101) return "no upgrade: " + client.head();
        return choose(client, display);
    }

    static std::string choose(ws_test::Client& client, int display) {
        client.send_text("{\"display\":" + std::to_string(display) + "}");
        return client.next_of(ws_test::kOpText, 5000).payload;
    }

    // The next binary frame, decoded with the display's block size.
    static Bytes next_picture(ws_test::Client& client, int display) {
        const Frame frame = client.next_of(ws_test::kOpBinary, 5000);
        if(frame.op != ws_test::kOpBinary) return {};
        return rle_decode(frame.payload, display == 0 ? 3 : 2);
    }

    static host_testing::SimulatedBoard* board_;  // never deleted: the firmware runs until the process ends
    static FirmwareRunner* runner_;
    static Gui* gui_;
    static StillPicture* picture_;
    static GuiFrames frames_;
};

host_testing::SimulatedBoard* ScreenStreamTest::board_ = nullptr;
FirmwareRunner* ScreenStreamTest::runner_ = nullptr;
Gui* ScreenStreamTest::gui_ = nullptr;
StillPicture* ScreenStreamTest::picture_ = nullptr;
GuiFrames ScreenStreamTest::frames_;

TEST_F(ScreenStreamTest, TheStillPictureIsOnBothDisplays) {
    ASSERT_EQ(frames_.front.size(), kFrontSize);
    ASSERT_EQ(frames_.back.size(), kBackSize);
    // Pixels are stored blue, green, red: the red stripe's foot.
    EXPECT_EQ(frames_.front[(15 * 72 + 4) * 3 + 2], 0xFF);
    EXPECT_NE(frames_.back[(40 * 160 + 3) / 2], 0);      // the first grey stripe
}

TEST_F(ScreenStreamTest, OneFrameOfEitherDisplay) {
    web_test::Response r = call("GET", "/api/screen?display=0");
    ASSERT_EQ(r.status, 200) << r.raw;
    EXPECT_NE(r.head.find("\r\nAccess-Control-Allow-Origin: *\r\nAccess-Control-Allow-Methods: GET, POST, PUT, DELETE\r\n"
                          "Access-Control-Allow-Headers: *\r\nContent-Type: image/bmp\r\n"),
        std::string::npos)
        << r.head;
    EXPECT_EQ(base64_body(r.body), frames_.front);
    r = call("GET", "/api/screen?display=1");
    ASSERT_EQ(r.status, 200) << r.raw;
    EXPECT_EQ(base64_body(r.body), frames_.back);
    // Every method takes the frame; "%31" is "1" once decoded.
    EXPECT_EQ(base64_body(call("POST", "/api/screen?display=%31").body), frames_.back);
    EXPECT_EQ(base64_body(call("DELETE", "/api/screen?display=0").body), frames_.front);
    // OPTIONS stays the preflight's answer.
    r = call("OPTIONS", "/api/screen?display=0");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "");

    for(const char* query : {"?display=2", "?display=10", "?display=", "", "?display=-1", "?display=0x", "?display=a",
             "?display=%", "?display=%3"}) {
        r = call("GET", std::string("/api/screen") + query);
        EXPECT_EQ(r.status, 400) << query;
        EXPECT_EQ(r.body, "{\"error\":\"Wrong display\"}\n") << query;
    }
    // Other paths below are not this route's.
    EXPECT_EQ(call("GET", "/api/screen/other?display=0").status, 404);
    EXPECT_EQ(call("GET", "/api/screens?display=0").status, 404);
}

TEST_F(ScreenStreamTest, UpgradeRefusals) {
    ws_test::Client client;
    EXPECT_EQ(client.open(g_port, kStreamPath, "127.0.0.1", "GET", false), 426);
    EXPECT_EQ(client.body(), "WS upgrade expected\n");
    EXPECT_EQ(client.open(g_port, kStreamPath, "127.0.0.1", "DELETE"), 405);
    EXPECT_EQ(client.body(), "{\"error\":\"Method Not Allowed\"}\n");
    // Network clients pass the access gate first (closed on a fresh card).
    EXPECT_EQ(client.open(g_port, kStreamPath, "127.0.0.2"), 403);
    EXPECT_EQ(client.open(g_port, "/api/screen/wsx", "127.0.0.1"), 404);
}

// Python's WebSocket client chooses the back display and keeps five frames; they are the GUI's
// back frame. Its second choice of the same display is ignored.
TEST_F(ScreenStreamTest, RealClientGetsTheGuiFrames) {
    const std::string script = testing::TempDir() + "screen_ws.py";
    std::ofstream(script) << R"PY(
import sys, websocket
ws = websocket.create_connection("ws://127.0.0.1:%s/api/screen/ws" % sys.argv[1], timeout=5)
def text():
    while True:
        m = ws.recv()
        if isinstance(m, str):
            return m
ws.send('{"display": 1}')
print("T", text())
frames = 0
while frames < 5:
    m = ws.recv()
    if isinstance(m, bytes):
        print("B", m.hex())
        frames += 1
ws.send('{"display": 1}')
print("T", text())
ws.close()
)PY";
    int status = 0;
    const std::string out = net_test::run_command("/usr/bin/python3 " + script + " " + std::to_string(g_port) + " 2>&1", &status);
    ASSERT_EQ(status, 0) << out;
    std::vector<std::string> lines;
    for(size_t at = 0; at < out.size();) {
        const size_t end = out.find('\n', at);
        lines.push_back(out.substr(at, end - at));
        at = end == std::string::npos ? out.size() : end + 1;
    }
    ASSERT_EQ(lines.size(), 7u) << out;
    EXPECT_EQ(lines[0], "T Start streaming...");
    EXPECT_EQ(lines[6], "T Same screen ignore");
    for(size_t i = 1; i <= 5; i++) {
        ASSERT_EQ(lines[i].substr(0, 2), "B ");
        std::string compressed;
        for(size_t h = 2; h + 1 < lines[i].size(); h += 2) compressed += static_cast<char>(std::stoi(lines[i].substr(h, 2), nullptr, 16));
        EXPECT_LT(compressed.size(), kBackSize) << "the black compresses";
        EXPECT_EQ(rle_decode(compressed, 2), frames_.back) << "frame " << i;
    }
    std::remove(script.c_str());
}

TEST_F(ScreenStreamTest, DisplayChoiceAndBadMessages) {
    ws_test::Client client;
    ASSERT_EQ(client.open(g_port, kStreamPath), 101) << client.head();
    struct Case {
        std::string message;
        const char* reply;
    };
    const Case cases[] = {
        {"not json", "Wrong display value"},
        {"", "Wrong display value"},
        {"{}", "Wrong display value"},
        {"{\"display\":\"1\"}", "Wrong display value"},
        {"{\"display\":2}", "Wrong display value"},
        {"{\"display\":-1}", "Wrong display value"},
        {"{\"display\":true}", "Wrong display value"},
        {"{\"display\":null}", "Wrong display value"},
        {"{\"display\":1e400}", "Wrong display value"},
        {"{\"Display\":1}", "Wrong display value"},
        {"[1]", "Wrong display value"},
        {"{\"display\":{\"display\":1}}", "Wrong display value"},
        {std::string(20000, '{'), "Wrong display value"},  // above what a document may be
        {"{\"display\":1", "Start streaming..."},  // the getter reads no further than the value
        {"{\"display\":1.9}", "Same screen ignore"},
        {"{\"other\":[1,2,{\"a\":0}],\"display\":0}", "Change screen"},
        {"{\"display\":0}", "Same screen ignore"},
        {"{\"display\":1,\"display\":0}", "Change screen"},  // the first key wins
    };
    for(const Case& c : cases) {
        ASSERT_TRUE(client.send_text(c.message));
        EXPECT_EQ(client.next_of(ws_test::kOpText, 5000).payload, c.reply) << c.message.substr(0, 40);
    }
    // Now on the back display: only its frames come.
    for(int i = 0; i < 3; i++) EXPECT_EQ(next_picture(client, 1), frames_.back);
    // A choice in two fragments is one message; a binary message is no choice.
    ASSERT_TRUE(client.send(ws_test::kOpText, "{\"disp", false));
    ASSERT_TRUE(client.send(ws_test::kOpContinue, "lay\":0}"));
    EXPECT_EQ(client.next_of(ws_test::kOpText, 5000).payload, "Change screen");
    ASSERT_TRUE(client.send(ws_test::kOpBinary, "{\"display\":1}"));
    ASSERT_TRUE(client.send_text("{\"display\":0}"));
    EXPECT_EQ(client.next_of(ws_test::kOpText, 5000).payload, "Same screen ignore");
    // After the change only front frames.
    for(int i = 0; i < 3; i++) EXPECT_EQ(next_picture(client, 0), frames_.front);
    // A message the connection's receive buffer could never hold closes it on its head.
    ws_test::Client greedy;
    ASSERT_EQ(greedy.open(g_port, kStreamPath), 101) << greedy.head();
    greedy.send_text(std::string(100000, '{'));
    EXPECT_EQ(greedy.next_of(ws_test::kClosed, 5000).op, ws_test::kClosed);
}

// Any frame makes a client Active, a PING or the PONG of a heartbeat before its first choice
// among them: its first choice still starts it, and the counts of both displays stay right (the
// back display alone is then captured, so its frames come).
TEST_F(ScreenStreamTest, ClientThatPingsBeforeChoosing) {
    ws_test::Client client;
    ASSERT_EQ(client.open(g_port, kStreamPath), 101);
    ASSERT_TRUE(client.send(ws_test::kOpPing, "hello"));
    const Frame pong = client.next_of(ws_test::kOpPong, 5000);
    EXPECT_EQ(pong.payload, "hello");
    EXPECT_EQ(choose(client, 0), "Start streaming...");
    EXPECT_EQ(next_picture(client, 0), frames_.front);
    EXPECT_EQ(choose(client, 1), "Change screen");
    for(int i = 0; i < 3; i++) EXPECT_EQ(next_picture(client, 1), frames_.back);
}

TEST_F(ScreenStreamTest, FourClientsServedTheFifthRefused) {
    ws_test::Client clients[4];
    for(int i = 0; i < 4; i++) ASSERT_EQ(watch(clients[i], i % 2), "Start streaming...") << i;
    // Both displays are watched: the thread alternates, and every client gets its own display.
    for(int round = 0; round < 2; round++) {
        for(int i = 0; i < 4; i++) EXPECT_EQ(next_picture(clients[i], i % 2), i % 2 ? frames_.back : frames_.front) << i;
    }
    ws_test::Client fifth;
    EXPECT_EQ(fifth.open(g_port, kStreamPath), 400);
    EXPECT_EQ(fifth.body(), "{\"error\":\"Exceed max clients count\"}\n");
    // The front watchers leave: only back frames are captured; and a place is free again.
    const size_t left = stream_log_count("left");
    clients[0].close();
    clients[2].close();
    ASSERT_TRUE(net_test::wait_until([&] { return stream_log_count("left") == left + 2; }));
    EXPECT_EQ(watch(fifth, 1), "Start streaming...");
    for(int i = 0; i < 3; i++) {
        EXPECT_EQ(next_picture(clients[1], 1), frames_.back);
        EXPECT_EQ(next_picture(fifth, 1), frames_.back);
    }
}

// The heartbeat comes every 10 s of the device's clock: a client that answers its PINGs stays, one
// that does not is closed at the second heartbeat.
TEST_F(ScreenStreamTest, ClientThatNeverAnswersPingsIsDropped) {
    ws_test::Client silent;
    ws_test::Client polite;
    ASSERT_EQ(watch(silent, 0), "Start streaming...");
    ASSERT_EQ(watch(polite, 1), "Start streaming...");
    bool silent_pinged = false;
    bool silent_closed = false;
    int polite_pongs = 0;
    int seconds = 0;
    for(; seconds < 40 && !silent_closed; seconds++) {
        sim_clock_advance_ms(1000);
        const auto end = std::chrono::steady_clock::now() + 150ms;
        while(std::chrono::steady_clock::now() < end) {
            Frame f = polite.next(10);
            if(f.op == ws_test::kOpPing) {
                EXPECT_EQ(f.payload, "");
                polite.send(ws_test::kOpPong, f.payload);
                polite_pongs++;
            }
            f = silent.next(10);
            if(f.op == ws_test::kOpPing) silent_pinged = true;
            if(f.op == ws_test::kClosed) silent_closed = true;
        }
    }
    EXPECT_TRUE(silent_pinged);
    EXPECT_TRUE(silent_closed) << "after " << seconds << " s";
    EXPECT_GE(seconds, 15) << "closed before its second heartbeat";
    EXPECT_GE(polite_pongs, 1);
    // The one that answered is still served.
    EXPECT_EQ(choose(polite, 0), "Change screen");
    EXPECT_EQ(next_picture(polite, 0), frames_.front);
    EXPECT_NE(runner_->console().find("did not answer, closing"), std::string::npos);
}

// The frame thread runs only while clients are connected: every session ends it, quietly.
TEST_F(ScreenStreamTest, FrameThreadStopsWithTheLastClient) {
    const std::string console = runner_->console();
    EXPECT_EQ(console.find("FrameUpd allocation balance"), std::string::npos);
    EXPECT_EQ(console.find("[E][ScreenStream]"), std::string::npos);
    EXPECT_EQ(stream_log_count("joined"), stream_log_count("left"));
    EXPECT_GE(stream_log_count("joined"), 8u);
}

// The live view of the device's own page and of the board page (which reaches the firmware's
// HTTP address) show the stream in a real browser.
TEST_F(ScreenStreamTest, LiveViewInHeadlessChromium) {
    if(!browser_test::Browser::installed()) GTEST_SKIP() << "Chromium is not installed (Debian package chromium)";
    // The red stripe's foot (x 4, y 15) and an unlit pixel, as the pages draw them.
    auto pixel = [](browser_test::Browser& browser, const char* canvas, int x, int y) {
        return browser.evaluate("(() => { const c = document.getElementById('" + std::string(canvas) +
                                "'); const s = c.width / 72; const d = c.getContext('2d').getImageData(" + std::to_string(x) +
                                " * s + s / 2, " + std::to_string(y) + " * s + s / 2, 1, 1).data; return `${d[0]},${d[1]},${d[2]}`; })()");
    };
    auto shows = [&](browser_test::Browser& browser, const char* canvas) {
        return net_test::wait_until(
            [&] { return pixel(browser, canvas, 4, 15) == "\"255,0,0\"" && pixel(browser, canvas, 1, 1) == "\"0,0,0\""; }, 20000);
    };

    // The live view's script is part of the device's page.
    const web_test::Response script = call("GET", "/screen.js");
    ASSERT_EQ(script.status, 200) << script.raw;
    EXPECT_NE(script.body.find("DovaScreen"), std::string::npos);
    {
        browser_test::Browser browser("http://127.0.0.1:" + std::to_string(g_port) + "/");
        ASSERT_TRUE(browser.ready()) << browser.error();
        EXPECT_TRUE(shows(browser, "screen-canvas"))
            << pixel(browser, "screen-canvas", 4, 15) << " "
            << browser.evaluate("document.getElementById('screen-state').textContent + ' ' + window.screenView.frames")
            << browser.evaluate("document.body.innerText") << browser.log();
        // The back display on the same view.
        browser.evaluate("document.getElementById('screen-back').click()");
        EXPECT_TRUE(net_test::wait_until([&] { return browser.evaluate("document.getElementById('screen-canvas').width") == "640"; }));
        EXPECT_TRUE(net_test::wait_until([&] {
            return browser.evaluate("document.getElementById('screen-state').textContent.startsWith('Back')") == "true";
        }));
    }

    board_page::BoardPageOptions options;
    options.listen = "127.0.0.1:0";
    board_page::BoardPage page(options);
    ASSERT_TRUE(page.start());
    browser_test::Browser browser("http://127.0.0.1:" + std::to_string(page.port()) + "/");
    ASSERT_TRUE(browser.ready()) << browser.error();
    EXPECT_TRUE(shows(browser, "stream-canvas"))
        << pixel(browser, "stream-canvas", 4, 15) << " " << browser.evaluate("document.getElementById('stream-state').textContent")
        << browser.log();
    page.stop();
}

}  // namespace
