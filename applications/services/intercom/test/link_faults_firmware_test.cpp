// Faults of the co-processor and of the link, injected into the running firmware: the simulator
// stopped in the middle of a focus session, frames held back, corrupted frames, garbage and
// silence on a re-synchronisation. Each time the firmware logs the link's message and the link
// stays dead, while the HTTP API, the console and the board page keep answering and callers of
// the link fail at once; a reset brings keys, status lights and Matter back. Delayed frames and
// floods on a channel leave the link running.
//
// Each life of the firmware runs in a child process of its own (one firmware per process) on one
// board state and ends with the console's reset; the simulator runs in the test's process and
// survives the resets, as the chip survives the microcontroller's.

#include "board_control/coproc_control.h"
#include "board_control/coproc_simulator.h"
#include "board_page/board_page.h"
#include "cli_console_test/console_client.h"
#include "host_testing/simulated_board.h"
#include "input/input.h"
#include "matter/matter.h"
#include "teko/core/log.h"
#include "teko/core/memmgr.h"
#include "teko/core/pubsub.h"
#include "teko/core/record.h"
#include "teko_hal/host_card.h"
#include "teko_test/test_support.h"

#include <host_kernel/sim_clock.h>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using board_control::Button;
using board_control::CoprocControl;
using console_test::ConsoleClient;
using teko_test::eventually;

// The exit code of a child whose firmware reset itself.
constexpr int kResetExit = 42;
constexpr const char* kLinkTag = "[E][IntercomSrv] \033[0m";

// How a fault shows itself to the firmware.
enum class Trigger {
    FrameFromTheMain,  // the firmware sends (a status-lights command)
    KeyPress,          // the co-processor sends (a key report)
    Resync,            // the co-processor asks for a re-synchronisation
};

struct Fault {
    const char* name;
    std::vector<std::string> requests;  // to the simulator's control socket
    bool stop_simulator;
    Trigger trigger;
    const char* message;  // the link's message for its dead state
};

const std::vector<Fault> kFaults = {
    {"the simulator stopped in a focus session", {}, true, Trigger::FrameFromTheMain, "Other side has died"},
    {"frames from the main held back", {"fault stall on"}, false, Trigger::FrameFromTheMain, "Other side has died"},
    {"a frame with a wrong check", {"fault corrupt 1"}, false, Trigger::KeyPress, "Corrupted frame received"},
    {"a frame with data_size 1020", {"fault corrupt 1 size"}, false, Trigger::KeyPress, "Corrupted frame received"},
    {"garbage answers to the handshake", {"fault garbage on"}, false, Trigger::Resync,
        "Externally requested sync failed"},
    {"silence on a re-synchronisation", {"fault silent on"}, false, Trigger::Resync,
        "Externally requested sync failed"},
};

// ---- the child's side --------------------------------------------------------------------------

// A failed check ends the child with the reason and the console on standard error.
class Life {
public:
    Life(const std::string& sim_folder, const std::string& state_dir, int to_parent, int from_parent)
        : to_parent_(to_parent)
        , from_parent_(from_parent)
        , board_({
              .simulator = false,
              .http_api = true,
              .tcp_console = true,
              .state_dir = state_dir,
              .prepare_card = [](const std::string&) { host_card_install_assets(APPS_ASSETS_DIR); },
              .keep_firmware = true,
              .adjust_config =
                  [sim_folder](HostBoardConfig& config) {
                      config.coproc_socket = sim_folder + "/coproc.sock";
                      config.reset_handler = [] {
                          _exit(kResetExit);
                      };
                  },
          })
        , control_path_(sim_folder + "/coproc.sock.ctl") {}

    void check(bool condition, const std::string& what) {
        if(condition) return;
        std::fprintf(stderr, "FAILED: %s\n--- console ---\n%s\n", what.c_str(), board_.runner().console().c_str());
        std::fflush(stderr);
        _exit(1);
    }

    void boot() {
        const auto booted = board_.boot();
        check(booted, std::string("boot: ") + booted.message());
        check(wait("[I][IntercomSrv] \033[0mLink in sync\r\n", 0) != std::string::npos, "no link");
        check(control_.connect(control_path_), "no simulator control");
        check(control_.ok("wait open 0 10000"), "input channel not opened");
        page_ = std::make_unique<board_page::BoardPage>(
            board_page::BoardPageOptions{.listen = "127.0.0.1:0", .coproc_control = control_path_, .refresh_ms = 33});
        check(page_->start(), "no board page");
        TekoPubSub* input_events = static_cast<TekoPubSub*>(teko_record_open(RECORD_INPUT_EVENTS));
        teko_pubsub_subscribe(input_events, on_input, this);
    }

    size_t wait(const std::string& text, size_t from, std::chrono::milliseconds timeout = 15s) {
        return board_.runner().wait_for_console(text, timeout, from);
    }
    size_t mark() const {
        return board_.runner().console().size();
    }
    CoprocControl& control() {
        return control_;
    }

    // One console command; what it printed, or "" after the timeout.
    std::string console(const std::string& line, std::chrono::milliseconds timeout = 10s) {
        ConsoleClient client(board_.console_port());
        check(client.connected(), "no TCP console");
        check(client.read_until(">: ", 5s).find(">: ") != std::string::npos, "no console prompt");
        client.type(line + "\r");
        return client.read_until("\r\n>: ", timeout);
    }

    // The status line of a GET, or "" when nothing answered within 5 s.
    static std::string http_get(uint16_t port, const std::string& path) {
        ConsoleClient client(port);
        if(!client.connected()) return "";
        client.type("GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
        const std::string reply = client.read_until("\r\n", 5s);
        return reply.substr(0, reply.find("\r\n"));
    }

    void expect_answering(const std::string& when) {
        check(
            http_get(board_.http_port(), "/api/status").find(" 200") != std::string::npos, when + ": HTTP API silent");
        check(http_get(page_->port(), "/state").find(" 200") != std::string::npos, when + ": board page silent");
        check(console("help").find("Available commands") != std::string::npos, when + ": console silent");
    }

    size_t key_events(InputKey key) {
        std::lock_guard<std::mutex> lock(mutex_);
        size_t count = 0;
        for(const InputEvent& event : events_)
            count += event.key == key && event.type == InputTypeShort;
        return count;
    }

    // Keys, status lights and Matter, both ways.
    void expect_coprocessor_works(const std::string& when) {
        const size_t keys = key_events(InputKeyOk);
        check(control_.click(Button::Ok, 0), when + ": click");
        check(eventually([&] { return key_events(InputKeyOk) > keys; }), when + ": no key");

        // The application may set the lights at the same moment: the newest command wins.
        bool lights = false;
        for(int attempt = 0; attempt < 3 && !lights; attempt++) {
            check(console("status_lights 1 2 3").find("Usage") == std::string::npos, when + ": status_lights");
            lights = eventually([&] { return control_.state_field("status_lights_color") == "010203"; }, 3s);
        }
        check(lights, when + ": status lights not set");

        check(
            eventually([&] { return control_.state_field("matter_status") == "operational"; }), when + ": Matter down");
        const size_t at = mark();
        const std::string turn = control_.state_field("matter_switch") == "on" ? "off" : "on";
        check(control_.ok("matter " + turn), when + ": controller");
        check(wait("[I][MatterSrv] \033[0mSwitch " + turn + " from the co-processor", at, 5s) != std::string::npos,
            when + ": no Matter switch from the controller");
        const bool back = turn != "on";
        teko_test::run_on_thread([&] {
            MatterSrv* matter = static_cast<MatterSrv*>(teko_record_open(RECORD_MATTER));
            matter_set_switch_state(matter, back);
            teko_record_close(RECORD_MATTER);
            return 0;
        });
        check(eventually([&] { return control_.state_field("matter_switch") == (back ? "on" : "off"); }),
            when + ": Matter switch not set by the firmware");
    }

    // Power-on's Start on a new board, then START in the Dova application: a focus session runs.
    void start_focus_session() {
        teko_log_set_level(TekoLogLevelDebug);
        if(wait("First power-on: waiting for Start", 0, 10s) != std::string::npos) {
            check(control_.click(Button::Start, 50), "click");
        }
        const size_t at = wait("[D][DovaApp] \033[0mScene Start\r\n", 0);
        check(at != std::string::npos, "no Dova start scene");
        check(control_.click(Button::Start, 50), "click");
        check(wait("[D][DovaApp] \033[0mScene Timer\r\n", at) != std::string::npos, "no timer");
        check(eventually([&] { return control_.state_field("status_lights_preset") == "static"; }), "no work lights");
        check(eventually([&] { return control_.state_field("matter_switch") == "on"; }), "Matter switch not on");
        teko_log_set_level(TekoLogLevelInfo);
    }

    void wait_for_application() {
        check(
            wait("[I][Loader] \033[0mStarting Dova\r\n", 0) != std::string::npos, "the Dova application did not start");
    }

    // Asks the test's process to stop or start the simulator.
    void simulator(const char* what) {
        const std::string line = std::string(what) + "\n";
        check(write(to_parent_, line.data(), line.size()) == static_cast<ssize_t>(line.size()), "pipe");
        char answer = 0;
        check(read(from_parent_, &answer, 1) == 1 && answer == 'k', std::string("simulator ") + what);
    }

    void inject(const Fault& fault) {
        const size_t at = mark();
        for(const std::string& request : fault.requests)
            check(control_.ok(request), request);
        if(fault.stop_simulator) {
            control_.close();
            simulator("stop");
        }
        // A caller already waiting on the link when it dies: Matter's switch, after the trigger.
        std::future<void> caller;
        switch(fault.trigger) {
        case Trigger::FrameFromTheMain:
            check(console("status_lights 200 0 0").find("Usage") == std::string::npos, "status_lights");
            caller = std::async(std::launch::async, [] {
                teko_test::run_on_thread([] {
                    MatterSrv* matter = static_cast<MatterSrv*>(teko_record_open(RECORD_MATTER));
                    matter_set_switch_state(matter, false);
                    teko_record_close(RECORD_MATTER);
                    return 0;
                });
            });
            break;
        case Trigger::KeyPress:
            check(control_.click(Button::Ok, 0), "click");
            break;
        case Trigger::Resync:
            check(control_.ok("resync"), "resync");
            break;
        }
        const std::string line = std::string(kLinkTag) + fault.message + "\r\n";
        const size_t died = wait(line, at, 20s);
        check(died != std::string::npos, std::string("no \"") + fault.message + "\"");
        if(caller.valid()) check(caller.wait_for(2s) == std::future_status::ready, "a caller of the link still waits");

        expect_answering("dead link");
        // A new caller of the link fails too: the co-processor's console does not answer.
        const std::string info = console("device_info");
        check(info.find("sl_intercom_status") != std::string::npos && info.find(": error") != std::string::npos,
            "device_info on a dead link: " + info);
        // The dead state reports itself again every five seconds.
        sim_clock_advance_ms(5000);
        check(wait(line, died + line.size(), 10s) != std::string::npos, "the dead state is not reported again");
        check(
            board_.runner().console().find("Link in sync", died) == std::string::npos, "the link came back by itself");

        if(fault.stop_simulator) {
            simulator("start");
            check(control_.connect(control_path_), "no simulator control");
        }
        check(control_.ok("fault clear"), "fault clear");
    }

    // Delayed frames and floods: the link runs on and loses nothing the firmware takes.
    void survivable_faults() {
        const size_t at = mark();
        check(control_.ok("fault delay 1500"), "delay");
        const size_t keys = key_events(InputKeyOk);
        check(control_.click(Button::Ok, 0), "click");
        check(eventually([&] { return key_events(InputKeyOk) > keys; }, 10s), "a delayed key did not arrive");
        check(control_.ok("fault clear"), "fault clear");

        // Garbage on Matter's channel, on a channel without a receiver, and on the input channel.
        check(control_.ok("flood 8 200 284"), "flood 8");
        check(control_.ok("flood 9 100"), "flood 9");
        // Reports of the wrong size: random ones could turn the switch to Off.
        check(control_.ok("flood 0 200 3"), "flood 0");
        check(control_.ok("wait idle 20000", 25000), "the flood did not drain");
        expect_answering("after the floods");
        // Matter's switch toggled by the controller, 40 times in one write: every change arrives.
        const size_t before = mark();
        std::vector<std::string> toggles(40, "matter toggle");
        for(const std::string& reply : control_.requests(toggles))
            check(reply.rfind("OK", 0) == 0, "toggle: " + reply);
        check(eventually(
                  [&] {
                      const std::string text = board_.runner().console().substr(before);
                      size_t count = 0;
                      for(size_t i = text.find("from the co-processor"); i != std::string::npos;
                          i = text.find("from the co-processor", i + 1)) {
                          count++;
                      }
                      return count == toggles.size();
                  },
                  10s),
            "Matter switch changes were lost");
        const std::string console_text = board_.runner().console().substr(at);
        check(console_text.find(kLinkTag) == std::string::npos, "the link failed: " + console_text);
        expect_coprocessor_works("after the floods");
    }

    void reset() {
        ConsoleClient client(board_.console_port());
        check(client.connected(), "no TCP console");
        client.read_until(">: ", 5s);
        client.type("power reboot sw\r");
        std::this_thread::sleep_for(20s);
        check(false, "the reset did not happen");
    }

private:
    static void on_input(const void* message, void* context) {
        Life* self = static_cast<Life*>(context);
        MemmgrHostAllocScope host;  // the test's memory, not the publishing thread's
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->events_.push_back(*static_cast<const InputEvent*>(message));
    }

    int to_parent_;
    int from_parent_;
    host_testing::SimulatedBoard board_;
    std::string control_path_;
    CoprocControl control_;
    std::unique_ptr<board_page::BoardPage> page_;
    std::mutex mutex_;
    std::vector<InputEvent> events_;
};

// ---- the test's side ---------------------------------------------------------------------------

// Runs one life in a child process; serves its requests to stop and start the simulator. The
// child's exit code.
int run_life(
    board_control::CoprocSimulator& simulator, const std::function<void(Life&)>& body, const std::string& state_dir) {
    int up[2];
    int down[2];
    if(pipe(up) != 0 || pipe(down) != 0) return -1;
    std::fflush(nullptr);
    const pid_t pid = fork();
    if(pid == 0) {
        close(up[0]);
        close(down[1]);
        Life life(std::filesystem::path(simulator.socket_path()).parent_path(), state_dir, up[1], down[0]);
        body(life);
        _exit(0);
    }
    close(up[1]);
    close(down[0]);
    std::string line;
    char c;
    while(read(up[0], &c, 1) == 1) {
        if(c != '\n') {
            line.push_back(c);
            continue;
        }
        if(line == "stop") simulator.stop();
        if(line == "start") simulator.start();
        line.clear();
        const char ok = 'k';
        if(write(down[1], &ok, 1) != 1) break;
    }
    close(up[0]);
    close(down[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(LinkFaultsFirmware, EachFaultKillsTheLinkAloneAndAResetBringsItBack) {
    intercom_test::TempFolder folder;
    board_control::CoprocSimulator simulator(folder.path() + "/sim", 50);
    ASSERT_TRUE(simulator.start());
    {
        CoprocControl control;
        ASSERT_TRUE(control.connect(simulator.control_path()));
        ASSERT_TRUE(control.ok("switch dova"));
    }
    const std::string state_dir = folder.path() + "/board";
    std::filesystem::create_directories(state_dir);

    for(size_t i = 0; i <= kFaults.size(); i++) {
        const Fault* fault = i < kFaults.size() ? &kFaults[i] : nullptr;
        SCOPED_TRACE(fault ? fault->name : "the last life");
        const int code = run_life(
            simulator,
            [&](Life& life) {
                life.boot();
                if(i == 0) {
                    life.start_focus_session();
                } else {
                    life.wait_for_application();
                    life.expect_coprocessor_works("after a reset");
                }
                life.expect_answering("link in sync");
                if(!fault) {
                    life.survivable_faults();
                    return;
                }
                life.inject(*fault);
                life.reset();
            },
            state_dir);
        ASSERT_EQ(code, fault ? kResetExit : 0);
    }
}

}  // namespace
