// The board page in headless Chromium against the whole firmware and the co-processor
// simulator: the page shows both panels as the models light them, its light slider moves the
// front brightness, a key typed on the page reaches the GUI's key routing and changes the
// picture, a colour given to the status lights on the firmware's console and a sound it plays
// show on the page, and other sites cannot open its stream.

#include "board_page/board_page.h"

#include "board_control/board_control.h"
#include "board_control/coproc_simulator.h"
#include "board_control/display_control.h"
#include "browser.h"
#include "cli_console_test/board_console.h"
#include "gui/gui.h"
#include "gui/widget.h"
#include "host_testing/firmware_runner.h"
#include "host_testing/free_port.h"
#include "teko/core/record.h"
#include "teko_hal/host_card.h"

#include <host_kernel/sim_clock.h>
#include <network/testing/net_test_support.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
using browser_test::Browser;

Widget* g_led = nullptr;

// Ok on the Main layer paints the lit LED red.
bool on_key(const InputEvent* event, void*) {
    if(event->key != InputKeyOk || event->type != InputTypeShort) return false;
    widget_set_background_color(g_led, color_hex_to_rgb(0xFF0000));
    return true;
}

// The colour of an LED as the page draws it, "r,g,b".
std::string led_on_page(Browser& browser, int x, int y) {
    return browser.evaluate("(() => { const d = document.getElementById('front').getContext('2d').getImageData(" +
                            std::to_string(x * 8 + 4) + ", " + std::to_string(y * 8 + 4) +
                            ", 1, 1).data; return `${d[0]},${d[1]},${d[2]}`; })()");
}

std::string dot_on_page(Browser& browser, int x, int y) {
    return browser.evaluate("(() => { const d = document.getElementById('back').getContext('2d').getImageData(" +
                            std::to_string(x * 4 + 1) + ", " + std::to_string(y * 4 + 1) + ", 1, 1).data; return `${d[0]}`; })()");
}

// Waits until a script expression on the page is true.
bool page_holds(Browser& browser, const std::string& expression, int timeout_ms = 10000) {
    return net_test::wait_until([&] { return browser.evaluate(expression) == "true"; }, timeout_ms);
}

// A status-light channel at a brightness, as the co-processor renders it.
int lit(int channel, double brightness) {
    return static_cast<int>(std::lround(std::min(255.0, channel * brightness)));
}

bool page_shows(Browser& browser, int x, int y, const std::string& rgb, std::chrono::milliseconds timeout = 10s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while(std::chrono::steady_clock::now() < end) {
        if(led_on_page(browser, x, y) == "\"" + rgb + "\"") return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

TEST(BoardPage, ShowsThePanelsAndItsControlsReachTheFirmware) {
    if(!Browser::installed()) GTEST_SKIP() << "Chromium is not installed (Debian package chromium)";
    const std::string folder = std::filesystem::temp_directory_path() / ("dova-page-" + std::to_string(getpid()));
    board_control::CoprocSimulator simulator(folder, 50);
    ASSERT_TRUE(simulator.start());
    board_control::set_lux(10);
    const uint16_t console_port = free_port();
    FirmwareRunner runner([&](HostBoardConfig& config) {
        config.coproc_socket = simulator.socket_path();
        config.tcp_console = "127.0.0.1:" + std::to_string(console_port);
        // A card, for a sound to play from.
        host_board_configure(config);
        ASSERT_TRUE(host_card_create_default());
    });
    runner.boot();
    ASSERT_NE(runner.wait_for_console("Startup complete", 15s), std::string::npos) << runner.console();
    ASSERT_NE(runner.wait_for_console("[CliSocketServer] \033[0mStarted", 15s), std::string::npos) << runner.console();

    Gui* gui = static_cast<Gui*>(teko_record_open(RECORD_GUI));
    gui_lock(gui);
    g_led = widget_alloc(gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), GuiDisplayIdFront));
    widget_set_pos(g_led, 48, 15);
    widget_set_size(g_led, 1, 1);
    widget_set_background_color(g_led, color_hex_to_rgb(0xFFFFFF));
    Widget* block = widget_alloc(gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), GuiDisplayIdBack));
    widget_set_pos(block, 20, 30);
    widget_set_size(block, 40, 20);
    widget_set_background_color(block, color_hex_to_rgb(0xFFFFFF));
    gui_layer_add_input_callback(gui_get_layer(gui, GuiLayerIdMain), on_key, nullptr);
    gui_unlock(gui);

    board_page::BoardPageOptions options;
    options.listen = "127.0.0.1:0";
    options.coproc_control = simulator.control_path();
    board_page::BoardPage page(options);
    ASSERT_TRUE(page.start());
    const std::string url = "http://127.0.0.1:" + std::to_string(page.port()) + "/";

    Browser browser(url);
    ASSERT_TRUE(browser.ready()) << browser.error();
    ASSERT_TRUE(net_test::wait_until([&] { return browser.evaluate("window.board.frontFrames > 0 && window.board.backFrames > 0") == "true"; }, 30000))
        << browser.evaluate("JSON.stringify({href: location.href, text: document.body ? document.body.innerText.slice(0, 300) : '', board: window.board})")
        << browser.log();
    // A dark room: brightness 25, seen as 255 x 0.25^0.35.
    EXPECT_TRUE(page_shows(browser, 48, 15, "157,157,157")) << led_on_page(browser, 48, 15);
    EXPECT_EQ(led_on_page(browser, 10, 10), "\"22,24,27\"");  // an unlit LED
    EXPECT_NE(dot_on_page(browser, 30, 40), "\"0\"");
    EXPECT_EQ(dot_on_page(browser, 100, 70), "\"0\"");

    // The light slider to full daylight; the sensor's mean follows within five readings.
    browser.evaluate("(() => { const s = document.getElementById('lux'); s.value = 4.3; s.dispatchEvent(new Event('input')); })()");
    ASSERT_TRUE(net_test::wait_until([] { return board_control::lux() > 19000; }, 5000));
    bool bright = false;
    for(int second = 0; second < 30 && !bright; second++) {
        sim_clock_advance_ms(1000);
        bright = page_shows(browser, 48, 15, "255,255,255", 200ms);
    }
    EXPECT_TRUE(bright) << led_on_page(browser, 48, 15);

    // Enter on the page is Ok on the board.
    ASSERT_TRUE(browser.press_key("Enter", "Enter", 13));
    EXPECT_TRUE(page_shows(browser, 48, 15, "255,0,0")) << led_on_page(browser, 48, 15);

    // Another site's page may not open the stream; the page itself may.
    const int fd = net_test::tcp_connect(page.port(), nullptr);
    ASSERT_GE(fd, 0);
    net_test::send_all(fd,
        "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\nOrigin: http://example.com\r\n\r\n");
    EXPECT_EQ(net_test::recv_bytes(fd, 12).substr(0, 12), "HTTP/1.1 403");
    close(fd);

    // The co-processor's own state: Matter's switch starts off.
    EXPECT_TRUE(page_holds(browser, "document.getElementById('matter').textContent === 'Matter switch: off'"))
        << browser.evaluate("document.getElementById('matter').textContent");

    // A colour for the status lights on the firmware's console reaches the simulated chip, its
    // state line and the page's row of lights.
    console_test::ConsoleClient console(console_port);
    ASSERT_NE(console.read_until(">: ").find("Firmware version: "), std::string::npos);
    EXPECT_EQ(console_test::run(console, "status_lights 18 52 86"), "");
    EXPECT_TRUE(page_holds(browser,
        "(() => { const l = window.board.state && window.board.state.status_lights; return l !== null && l.preset === 'static' "
        "&& l.color === '123456' && document.getElementById('lights').dataset.color === '123456' "
        "&& document.getElementById('lights').classList.contains('static'); })()"))
        << browser.evaluate("JSON.stringify(window.board.state)");
    const std::string state_line = browser.evaluate("fetch('/state').then((r) => r.text())");
    EXPECT_NE(state_line.find(R"(\"status_lights\":{\"preset\":\"static\",\"color\":\"123456\")"), std::string::npos)
        << state_line;
    const double brightness = std::stod(browser.evaluate("window.board.state.status_lights.brightness"));
    EXPECT_GT(brightness, 0);
    const std::string dot = "\"rgb(" + std::to_string(lit(0x12, brightness)) + ", " + std::to_string(lit(0x34, brightness)) +
                            ", " + std::to_string(lit(0x56, brightness)) + ")\"";
    EXPECT_EQ(browser.evaluate("getComputedStyle(document.querySelector('#lights span')).backgroundColor"), dot);

    // A sound played on the console lights the speaker with its level, then it goes quiet.
    std::string tone;
    for(int i = 0; i < 2 * 44100; i++) tone += (i % 2) ? std::string("\x10\x27", 2) : std::string("\xF0\xD8", 2);
    std::ofstream(runner.state_dir() + "/card/ext/board_page_tone.snd", std::ios::binary) << tone;
    EXPECT_TRUE(page_holds(browser, "!document.getElementById('speaker').classList.contains('playing')"));
    EXPECT_EQ(console_test::run(console, "audio start /ext/board_page_tone.snd"), "");
    EXPECT_TRUE(page_holds(browser,
        "document.getElementById('speaker').classList.contains('playing') && window.board.state.speaker.peak === 10000"))
        << browser.evaluate("JSON.stringify(window.board.state)");
    EXPECT_NE(browser.evaluate("document.getElementById('speaker-state').textContent").find("peak 10000"), std::string::npos);
    EXPECT_TRUE(page_holds(browser, "!document.getElementById('speaker').classList.contains('playing')", 15000))
        << browser.evaluate("JSON.stringify(window.board.state)");

    gui_lock(gui);
    gui_layer_remove_input_callback(gui_get_layer(gui, GuiLayerIdMain), on_key);
    gui_unlock(gui);
    teko_record_close(RECORD_GUI);
    page.stop();
}

}  // namespace
