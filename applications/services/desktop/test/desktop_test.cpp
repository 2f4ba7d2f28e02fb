// The desktop on the real loader, input, GUI and display services, with an application table of
// its own: applications that refuse to exit, have no signal handler, or end at once. The switch
// is the co-processor simulator's; the transition mask is a file on the card whose frames the
// front frame buffer shows.

#include "desktop/desktop.h"

#include "display_test/display_services.h"
#include "gui/gui.h"
#include "gui/modules/anim_file.h"
#include "gui/widget.h"
#include "intercom_test/sim_link.h"
#include "loader/loader.h"
#include "teko/core/event_loop.h"
#include "teko/core/log.h"
#include "teko/core/memmgr.h"
#include "teko/core/record.h"
#include "teko/core/semaphore.h"
#include "teko/core/thread.h"
#include "teko_hal/host_display_models.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using board_control::SwitchPosition;
using display_test::ServiceRunner;
using teko_test::eventually;
using teko_test::ServiceThread;

// ---- the test's applications ----

struct Apps {
    std::mutex mutex;
    std::vector<std::string> started;  // "Name" or "Name(args)", in start order
    TekoSemaphore* release = nullptr;  // lets the stubborn ones end
    TekoSemaphore* announce = nullptr; // lets the herald announce that it runs
    std::atomic<bool> hold_power_on{false};
};
Apps g_apps;

void note_start(void* args) {
    MemmgrHostAllocScope host;
    std::string entry = teko_thread_get_name(teko_thread_get_current_id());
    if(args) entry += std::string("(") + static_cast<const char*>(args) + ")";
    std::lock_guard<std::mutex> lock(g_apps.mutex);
    g_apps.started.push_back(entry);
}

// White over the whole front display while it runs, so that the transition shows on it.
class WhiteFront {
public:
    WhiteFront()
        : gui_(static_cast<Gui*>(teko_record_open(RECORD_GUI))) {
        gui_lock(gui_);
        widget_ = widget_alloc(gui_layer_get_root_widget(gui_get_layer(gui_, GuiLayerIdMain), GuiDisplayIdFront));
        widget_set_size(widget_, 72, 16);
        widget_set_pos(widget_, 0, 0);
        widget_set_background_color(widget_, Color{0xFF, 0xFF, 0xFF, 0xFF});
        gui_unlock(gui_);
    }
    ~WhiteFront() {
        gui_lock(gui_);
        widget_free(widget_);
        gui_unlock(gui_);
        teko_record_close(RECORD_GUI);
    }
    WhiteFront(const WhiteFront&) = delete;
    WhiteFront& operator=(const WhiteFront&) = delete;

private:
    Gui* gui_;
    Widget* widget_;
};

// Runs until told to exit (its event loop answers the exit signal).
int32_t polite_app(void* args) {
    note_start(args);
    WhiteFront front;
    TekoEventLoop* loop = teko_event_loop_alloc();
    teko_event_loop_run(loop);
    teko_event_loop_free(loop);
    return 0;
}

// Answers every signal with "no" and ends only when the test lets it.
int32_t stubborn_app(void* args) {
    note_start(args);
    WhiteFront front;
    teko_thread_set_signal_callback(teko_thread_get_current(), [](uint32_t, void*, void*) { return false; }, nullptr);
    teko_semaphore_acquire(g_apps.release, TekoWaitForever);
    teko_thread_set_signal_callback(teko_thread_get_current(), nullptr, nullptr);
    return 0;
}

// Has no signal handler at all.
int32_t deaf_app(void* args) {
    note_start(args);
    WhiteFront front;
    teko_semaphore_acquire(g_apps.release, TekoWaitForever);
    return 0;
}

// Announces that it runs (as the canvas and the Dova application do) once the test lets it, then
// runs until told to exit.
int32_t herald_app(void* args) {
    note_start(args);
    WhiteFront front;
    TekoEventLoop* loop = teko_event_loop_alloc();
    teko_semaphore_acquire(g_apps.announce, TekoWaitForever);
    {
        TekoRecordHolder<Loader> loader(RECORD_LOADER);
        loader_application_started(loader.get());
    }
    teko_event_loop_run(loop);
    teko_event_loop_free(loop);
    return 0;
}

int32_t quick_app(void* args) {
    note_start(args);
    return 7;
}

// Like the real one on a set-up device: takes the exit request, and leaves at once unless held
// (as a fresh device waits for Start).
int32_t power_on_app(void* args) {
    note_start(args);
    constexpr uint32_t kExit = 1;
    TekoThreadId self = teko_thread_get_current_id();
    teko_thread_set_signal_callback(teko_thread_get_current(), [](uint32_t signal, void*, void* context) {
        if(signal != TekoSignalExit) return false;
        teko_thread_flags_set(*static_cast<TekoThreadId*>(context), kExit);
        return true;
    }, &self);
    teko_thread_flags_wait(kExit, TekoFlagWaitAny, TekoWaitForever);
    if(g_apps.hold_power_on.load()) teko_semaphore_acquire(g_apps.release, TekoWaitForever);
    teko_thread_set_signal_callback(teko_thread_get_current(), nullptr, nullptr);
    return 0;
}

const GantrixInternalApplication kSystemApps[] = {
    {polite_app, "Message", "message", 4096, GantrixInternalApplicationFlagDefault},
    {power_on_app, "Power On", "power_on", 4096, GantrixInternalApplicationFlagDefault},
    {polite_app, "Test Off", "soft_off", 4096, GantrixInternalApplicationFlagDefault},
};
const GantrixInternalApplication kMainApps[] = {
    {polite_app, "Test Dova", "dova", 4096, GantrixInternalApplicationFlagDefault},
    {polite_app, "Test Status", "custom", 4096, GantrixInternalApplicationFlagDefault},
    {polite_app, "Test Apps", "apps_menu", 4096, GantrixInternalApplicationFlagDefault},
    {polite_app, "Test Settings", "settings_menu", 4096, GantrixInternalApplicationFlagDefault},
    {stubborn_app, "Stubborn", "stubborn", 4096, GantrixInternalApplicationFlagDefault},
    {deaf_app, "Deaf", "deaf", 4096, GantrixInternalApplicationFlagDefault},
    {quick_app, "Quick", "quick", 4096, GantrixInternalApplicationFlagDefault},
    {herald_app, "Herald", "herald", 4096, GantrixInternalApplicationFlagAnnouncesStart},
};
const LoaderAppTable kTables[] = {{kSystemApps, std::size(kSystemApps)}, {kMainApps, std::size(kMainApps)}};
const LoaderAppTables kSearchOrder = {kTables, std::size(kTables)};

// ---- the transition mask: Down plays frames 0..9 (black), Up frames 10..19 (grey), 2.5 s each ----

constexpr uint8_t kUpMaskLevel = 0x80;

std::string mask_file() {
    const AnimFileHeader header = {ANIM_FILE_MAGIC, 0, 4, 3, 72, 16, 20};
    std::string bytes(ANIM_FILE_HEADER_SIZE, '\0');
    anim_file_header_write(&header, reinterpret_cast<uint8_t*>(bytes.data()));
    const size_t frame = 72 * 16 * 3;
    bytes.append(frame * 10, '\0');
    bytes.append(frame * 10, static_cast<char>(kUpMaskLevel));
    return bytes;
}

// ---- log lines ----

std::string line(const char* level, const char* tag, const std::string& text) {
    return std::string("[") + level + "][" + tag + "] \033[0m" + text + "\r\n";
}
std::string loader_info(const std::string& text) {
    return line("I", "Loader", text);
}
std::string desktop_debug(const std::string& text) {
    return line("D", "Desktop", text);
}
const std::string kNoHandler = line("W", "Desktop", "no signal handler installed");
const std::string kFinished = desktop_debug("Switch interaction finished");

// Holds the loader's thread inside a start (at the before-load event) while armed.
class LoaderGate {
public:
    explicit LoaderGate(Loader* loader)
        : pubsub_(loader_get_pubsub(loader)) {
        subscription_ = teko_pubsub_subscribe(pubsub_, on_event, this);
    }
    ~LoaderGate() {
        open();
        teko_pubsub_unsubscribe(pubsub_, subscription_);
        teko_semaphore_free(entered_);
        teko_semaphore_free(gate_);
    }
    LoaderGate(const LoaderGate&) = delete;
    LoaderGate& operator=(const LoaderGate&) = delete;

    void arm() { armed_.store(true); }
    bool wait_held() { return teko_semaphore_acquire(entered_, 5000) == TekoStatusOk; }
    void open() {
        if(armed_.exchange(false)) return;
        if(holding_.exchange(false)) teko_semaphore_release(gate_);
    }

private:
    static void on_event(const void* message, void* context) {
        LoaderGate* self = static_cast<LoaderGate*>(context);
        if(static_cast<const LoaderEvent*>(message)->type != LoaderEventTypeApplicationBeforeLoad) return;
        if(!self->armed_.exchange(false)) return;
        self->holding_.store(true);
        teko_semaphore_release(self->entered_);
        teko_semaphore_acquire(self->gate_, TekoWaitForever);
    }
    TekoPubSub* pubsub_;
    TekoPubSubSubscription* subscription_;
    TekoSemaphore* entered_ = teko_semaphore_alloc(1, 0);
    TekoSemaphore* gate_ = teko_semaphore_alloc(1, 0);
    std::atomic<bool> armed_{false};
    std::atomic<bool> holding_{false};
};

class DesktopTest : public display_test::DisplayTest {
protected:
    void SetUp() override {
        DisplayTest::SetUp();
        {
            std::lock_guard<std::mutex> lock(g_apps.mutex);
            g_apps.started.clear();
        }
        g_apps.release = teko_semaphore_alloc(1, 0);
        g_apps.announce = teko_semaphore_alloc(1, 0);
        g_apps.hold_power_on.store(false);
        const std::string folder = board_.volume(1, "apps_assets/desktop/animations");
        std::filesystem::create_directories(folder);
        ASSERT_TRUE(card_test::write_host_file(folder + "/hosizontal_mask_transition_72x16.anim", mask_file()));

        level_ = teko_log_get_level();
        teko_log_set_level(TekoLogLevelDebug);
        log_ = std::make_unique<intercom_test::LogCapture>();

        link_ = std::make_unique<intercom_test::SimLink>();
        link_->start_service();
        ASSERT_TRUE(link_->wait_synced());
        Intercom* intercom = link_->intercom();
        input_thread_ = std::make_unique<ServiceThread>("InputSrv", [this, intercom] {
            Input* created = input_alloc(intercom);
            input_.store(created);
            input_run(created);
            input_free(created);
        });
        ASSERT_TRUE(eventually([&] { return input_.load() != nullptr; }));
        ASSERT_TRUE(link_->control.ok("wait open 0 5000"));

        host_display_models().front_panel.set_config({});
        host_display_models().oled.set_config({100});
        front_ = display_test::make_front_display();
        back_ = display_test::make_back_display();
        gui_ = std::make_unique<ServiceRunner<Gui>>(
            ServiceRunner<Gui>::Ops{"Gui", "gui", 8192, gui_alloc, gui_run, gui_stop, gui_free});
        front_->start();
        back_->start();
        gui_->start();

        loader_thread_ = std::make_unique<ServiceThread>("LoaderSrv", [] {
            Loader* loader = loader_alloc_ex(&kSearchOrder);
            loader_run(loader);
            loader_free(loader);
        }, 4096, "loader");
        loader_ = static_cast<Loader*>(teko_record_open(RECORD_LOADER));
    }

    void TearDown() override {
        stop_desktop();
        // Whatever runs now ends: told to, or let go.
        g_apps.hold_power_on.store(false);
        for(int i = 0; i < 100 && loader_is_locked(loader_); i++) {
            loader_stop(loader_);
            teko_semaphore_release(g_apps.release);
            teko_semaphore_release(g_apps.announce);
            teko_delay_ms(20);
        }
        EXPECT_FALSE(loader_is_locked(loader_));
        teko_record_close(RECORD_LOADER);
        loader_stop_service(loader_);
        loader_thread_.reset();
        gui_->stop();
        back_->stop();
        front_->stop();
        input_stop(input_.load());
        input_thread_.reset();
        link_.reset();
        log_.reset();
        teko_log_set_level(level_);
        teko_semaphore_free(g_apps.release);
        g_apps.release = nullptr;
        teko_semaphore_free(g_apps.announce);
        g_apps.announce = nullptr;
        DisplayTest::TearDown();
    }

    // The desktop on a thread of its own; it starts "power_on" at once.
    void start_desktop() {
        desktop_thread_ = std::make_unique<ServiceThread>("DesktopSrv", [this] {
            Desktop* created = desktop_alloc();
            desktop_.store(created);
            desktop_run(created);
            desktop_free(created);
        }, 8192, "desktop");
        ASSERT_TRUE(eventually([&] { return desktop_.load() != nullptr; }));
    }
    void stop_desktop() {
        if(!desktop_thread_) return;
        desktop_stop(desktop_.load());
        desktop_thread_.reset();
        desktop_.store(nullptr);
    }
    // Boots to the switch's application (the simulator's switch starts at Dova).
    void boot() {
        start_desktop();
        // Running, not only announced: the loader logs before it publishes and starts.
        ASSERT_TRUE(wait_started(2));
        ASSERT_EQ(started().back(), "Test Dova");
        ASSERT_TRUE(wait_log(kFinished, 2));
    }
    Desktop* desktop() const { return desktop_.load(); }

    bool wait_log(const std::string& text, size_t occurrences = 1, std::chrono::milliseconds timeout = 10s) {
        const bool seen = log_->wait_for(text, timeout, occurrences);
        EXPECT_TRUE(seen) << "missing: " << text << "\n" << log_->text();
        return seen;
    }
    size_t count(const std::string& text) const { return log_->count(text); }
    // Position of the `nth` occurrence (from 1) in the log, npos when missing.
    size_t position(const std::string& text, size_t nth = 1) const {
        const std::string all = log_->text();
        size_t at = std::string::npos;
        for(size_t i = 0, from = 0; i < nth; i++, from = at + 1) {
            at = all.find(text, from);
            if(at == std::string::npos) break;
        }
        return at;
    }
    static std::vector<std::string> started() {
        std::lock_guard<std::mutex> lock(g_apps.mutex);
        return g_apps.started;
    }
    // Waits until `n` applications have begun running.
    static bool wait_started(size_t n) {
        const bool seen = eventually([&] { return started().size() >= n; }, 10s);
        EXPECT_TRUE(seen) << "started: " << testing::PrintToString(started());
        return seen;
    }
    std::string running() {
        TekoString* name = teko_string_alloc();
        const bool any = loader_get_application_name(loader_, name);
        std::string result = any ? teko_string_get_cstr(name) : "";
        teko_string_free(name);
        return result;
    }
    // Blue of the front frame's pixel (x, y); the first pixel by default.
    uint8_t front_level(int x = 0, int y = 0) {
        gui_lock(gui_->get());
        const uint8_t level = gui_display_get_frame_buffer(gui_->get(), GuiDisplayIdFront)[(y * 72 + x) * 3];
        gui_unlock(gui_->get());
        return level;
    }
    // White all over the first pixel: the application's, with no overlay on it.
    bool wait_white() {
        return eventually([&] { return front_level() == 0xFF; }, 10s);
    }
    // A white pixel multiplied by the Up frames' grey.
    static bool up_mask_level(uint8_t level) {
        return level >= kUpMaskLevel - 2 && level <= kUpMaskLevel + 1;
    }
    // Turns the switch and waits until the application `name` has started and the desktop has
    // finished the interaction.
    void turn_to(SwitchPosition position, const std::string& name) {
        const size_t starts = count(loader_info("Starting " + name));
        const size_t finished = count(kFinished);
        ASSERT_TRUE(link_->control.set_switch(position));
        ASSERT_TRUE(wait_log(loader_info("Starting " + name), starts + 1));
        ASSERT_TRUE(wait_log(kFinished, finished + 1));
    }

    TekoLogLevel level_ = TekoLogLevelInfo;
    std::unique_ptr<intercom_test::LogCapture> log_;
    std::unique_ptr<intercom_test::SimLink> link_;
    std::atomic<Input*> input_{nullptr};
    std::unique_ptr<ServiceThread> input_thread_;
    std::unique_ptr<ServiceRunner<FrontDisplaySrv>> front_;
    std::unique_ptr<ServiceRunner<BackDisplaySrv>> back_;
    std::unique_ptr<ServiceRunner<Gui>> gui_;
    std::unique_ptr<ServiceThread> loader_thread_;
    Loader* loader_ = nullptr;
    std::unique_ptr<ServiceThread> desktop_thread_;
    std::atomic<Desktop*> desktop_{nullptr};
};

// "power_on" first; the switch's application after it has gone. While it runs no interaction
// begins: the only one starts after it ended.
TEST_F(DesktopTest, PowerOnFirstThenTheSwitchApplication) {
    boot();
    EXPECT_EQ(started(), (std::vector<std::string>{"Power On", "Test Dova"}));
    const size_t power_on = position(desktop_debug("Starting application 'power_on' with no args"));
    const size_t stopped = position(loader_info("App returned: 0"));
    const size_t dova = position(desktop_debug("Starting application 'dova' with no args"));
    ASSERT_NE(power_on, std::string::npos);
    ASSERT_NE(stopped, std::string::npos);
    ASSERT_NE(dova, std::string::npos);
    EXPECT_LT(power_on, stopped);
    EXPECT_LT(stopped, dova);
    EXPECT_EQ(count(desktop_debug("Switch interaction started")), 1u);
    EXPECT_GT(position(desktop_debug("Switch interaction started")), stopped);
    EXPECT_GE(count(desktop_debug("Switch position updated")), 1u);
}

// A power-on application that stays (a fresh device) keeps the screen through switch turns: no
// fade-out begins, and when it ends the final position's application starts.
TEST_F(DesktopTest, PowerOnThatStaysIgnoresSwitchInteractions) {
    g_apps.hold_power_on.store(true);
    start_desktop();
    ASSERT_TRUE(wait_log(desktop_debug("Switch position updated")));
    ASSERT_TRUE(link_->control.set_switch(SwitchPosition::Status));
    ASSERT_TRUE(wait_log(desktop_debug("Switch position updated"), 2));
    ASSERT_TRUE(link_->control.set_switch(SwitchPosition::Apps));
    ASSERT_TRUE(wait_log(desktop_debug("Switch position updated"), 3));
    teko_delay_ms(300);
    EXPECT_EQ(running(), "Power On");
    EXPECT_EQ(count(desktop_debug("Switch interaction started")), 0u);

    teko_semaphore_release(g_apps.release);
    ASSERT_TRUE(wait_started(2));
    EXPECT_EQ(started(), (std::vector<std::string>{"Power On", "Test Apps"}));
}

// With three requests pending the fourth is refused; of the three the newest wins.
TEST_F(DesktopTest, FourthPendingRequestIsRefusedAndTheNewestWins) {
    boot();
    LoaderGate gate(loader_);
    gate.arm();
    ASSERT_TRUE(desktop_replace_current_app(desktop(), "custom", nullptr));
    // The desktop now waits inside the loader's start of "custom" and takes no request.
    ASSERT_TRUE(gate.wait_held());
    EXPECT_TRUE(desktop_replace_current_app(desktop(), "apps_menu", nullptr));
    EXPECT_TRUE(desktop_replace_current_app(desktop(), "Test Settings", nullptr));
    EXPECT_TRUE(desktop_replace_current_app(desktop(), "message", "newest"));
    EXPECT_FALSE(desktop_replace_current_app(desktop(), "soft_off", nullptr));
    gate.open();

    ASSERT_TRUE(wait_log(loader_info("Starting Message")));
    ASSERT_TRUE(wait_log(desktop_debug("Starting application 'message' with args 'newest'")));
    ASSERT_TRUE(wait_started(4));
    EXPECT_EQ(started(), (std::vector<std::string>{"Power On", "Test Dova", "Test Status", "Message(newest)"}));
    EXPECT_EQ(count("Starting Test Apps"), 0u);
    EXPECT_EQ(count("Starting Test Settings"), 0u);
    EXPECT_EQ(count("Starting Test Off"), 0u);
}

// An application that refuses the exit request, or has no handler for it, is not replaced: the
// warning comes twice, the fade-out is lifted again, and the request starts once it ends itself.
TEST_F(DesktopTest, ApplicationThatWillNotExitIsNotReplaced) {
    boot();
    for(const char* name : {"Stubborn", "Deaf"}) {
        SCOPED_TRACE(name);
        const size_t warnings = count(kNoHandler);
        ASSERT_TRUE(desktop_replace_current_app(desktop(), name, nullptr));
        ASSERT_TRUE(wait_log(loader_info(std::string("Starting ") + name)));
        ASSERT_TRUE(wait_white());  // the wipe is over

        const size_t status_starts = count(loader_info("Starting Test Status"));
        ASSERT_TRUE(desktop_replace_current_app(desktop(), "custom", nullptr));
        ASSERT_TRUE(wait_log(kNoHandler, warnings + 2));
        teko_delay_ms(300);
        EXPECT_EQ(count(kNoHandler), warnings + 2);
        EXPECT_EQ(running(), name);
        // Not left behind the black fade-out.
        EXPECT_TRUE(wait_white());

        teko_semaphore_release(g_apps.release);
        ASSERT_TRUE(wait_log(loader_info("Starting Test Status"), status_starts + 1));
        EXPECT_EQ(running(), "Test Status");
    }
}

// The application ends on its own while the fade-out for a request runs: the request is served
// once, and the fade-out's end does not stop what was started.
TEST_F(DesktopTest, ApplicationEndingDuringTheFadeOutIsReplacedOnce) {
    boot();
    ASSERT_TRUE(desktop_replace_current_app(desktop(), "Stubborn", nullptr));
    ASSERT_TRUE(wait_log(loader_info("Starting Stubborn")));
    ASSERT_TRUE(wait_white());

    const std::string interaction = desktop_debug("Switch interaction started");
    const size_t interactions = count(interaction);
    const size_t status_starts = count(loader_info("Starting Test Status"));
    ASSERT_TRUE(desktop_replace_current_app(desktop(), "custom", nullptr));
    ASSERT_TRUE(wait_log(interaction, interactions + 1));
    teko_semaphore_release(g_apps.release);
    ASSERT_TRUE(wait_log(loader_info("Starting Test Status"), status_starts + 1));
    teko_delay_ms(300);
    EXPECT_EQ(running(), "Test Status");
    EXPECT_EQ(count(loader_info("Starting Test Status")), status_starts + 1);
}

// An application that ends at once gives the screen back to the switch's application.
TEST_F(DesktopTest, ApplicationThatEndsAtOnceIsFollowedByTheSwitchApplication) {
    boot();
    ASSERT_TRUE(desktop_replace_current_app(desktop(), "quick", nullptr));
    ASSERT_TRUE(wait_log(loader_info("Starting Quick")));
    ASSERT_TRUE(wait_log(loader_info("App returned: 7")));
    ASSERT_TRUE(wait_log(loader_info("Starting Test Dova"), 2));
    ASSERT_TRUE(wait_started(4));
    EXPECT_EQ(started(), (std::vector<std::string>{"Power On", "Test Dova", "Quick", "Test Dova"}));
}

// A name in no table: the loader's text goes to the message application as its argument.
TEST_F(DesktopTest, UnknownApplicationShowsTheLoaderErrorInTheMessageApplication) {
    boot();
    ASSERT_TRUE(desktop_replace_current_app(desktop(), "nope", "x"));
    const std::string error = "Application \"nope\" not found";
    ASSERT_TRUE(wait_log(line("E", "Loader", "Status [3]: " + error)));
    ASSERT_TRUE(wait_log(desktop_debug("Error starting app: " + error)));
    ASSERT_TRUE(wait_log(desktop_debug("Starting application 'message' with args '" + error + "'")));
    ASSERT_TRUE(wait_log(loader_info("Starting Message")));
    ASSERT_TRUE(wait_started(3));
    EXPECT_EQ(started().back(), "Message(" + error + ")");
}

// The wipe plays the mask's frames for the direction (Down 0..9, Up 10..19) over the new
// application and ends on its own; at Off there is no wipe.
TEST_F(DesktopTest, WipeFollowsTheDirectionAndOffHasNone) {
    boot();
    ASSERT_TRUE(wait_white());

    turn_to(SwitchPosition::Status, "Test Status");  // Down
    EXPECT_TRUE(eventually([&] { return front_level() == 0; }));
    ASSERT_TRUE(wait_white());

    turn_to(SwitchPosition::Dova, "Test Dova");  // Up
    EXPECT_TRUE(eventually([&] { return up_mask_level(front_level()); }));
    ASSERT_TRUE(wait_white());

    turn_to(SwitchPosition::Off, "Test Off");
    // White as soon as the fade-out is lifted: sooner than a wipe could end, and it stays.
    ASSERT_TRUE(eventually([&] { return front_level() == 0xFF; }, 2s));
    for(int i = 0; i < 50; i++) {
        ASSERT_EQ(front_level(), 0xFF);
        teko_delay_ms(10);
    }

    turn_to(SwitchPosition::Apps, "Test Apps");  // Down again, away from Off
    EXPECT_TRUE(eventually([&] { return front_level() == 0; }));
}

// The product's own mask: a Down turn uncovers the new picture from the left, an Up turn from the
// right, and the picture ends whole.
TEST_F(DesktopTest, ProductMaskUncoversFromTheSideOfTheTurn) {
    const std::string mask = std::string(APPS_ASSETS_DIR) + "/desktop/animations/hosizontal_mask_transition_72x16.anim";
    ASSERT_TRUE(std::filesystem::exists(mask)) << mask;
    std::filesystem::copy_file(mask, board_.volume(1, "apps_assets/desktop/animations/hosizontal_mask_transition_72x16.anim"),
        std::filesystem::copy_options::overwrite_existing);
    boot();
    ASSERT_TRUE(wait_white());
    constexpr int kMiddle = 8;
    auto shown = [&](int x) { return front_level(x, kMiddle) > 0xC0; };
    auto hidden = [&](int x) { return front_level(x, kMiddle) < 0x40; };

    turn_to(SwitchPosition::Status, "Test Status");  // Down
    EXPECT_TRUE(eventually([&] { return shown(0) && hidden(71); }));
    ASSERT_TRUE(eventually([&] { return front_level(0, kMiddle) == 0xFF && front_level(71, kMiddle) == 0xFF; }));

    turn_to(SwitchPosition::Dova, "Test Dova");  // Up
    EXPECT_TRUE(eventually([&] { return shown(71) && hidden(0); }));
    ASSERT_TRUE(eventually([&] { return front_level(0, kMiddle) == 0xFF && front_level(71, kMiddle) == 0xFF; }));
}

}  // namespace

// ---- bringing an application forward and hearing when it runs ----

// The outcomes desktop_show_app reported, in order.
class ShowLog {
public:
    static void callback(DesktopShowResult result, void* context) {
        ShowLog* log = static_cast<ShowLog*>(context);
        std::lock_guard<std::mutex> lock(log->mutex_);
        log->results_.push_back(result);
    }
    std::vector<DesktopShowResult> results() {
        std::lock_guard<std::mutex> lock(mutex_);
        return results_;
    }
    bool wait(size_t n) {
        return eventually([&] { return results().size() >= n; }, 10s);
    }

private:
    std::mutex mutex_;
    std::vector<DesktopShowResult> results_;
};

using Results = std::vector<DesktopShowResult>;

// An application that announces itself runs once it says so; one that does not, once started.
TEST_F(DesktopTest, ShowTellsOnceTheApplicationRuns) {
    boot();
    ShowLog herald;
    ASSERT_TRUE(desktop_show_app(desktop(), "herald", nullptr, 5000, ShowLog::callback, &herald));
    ASSERT_TRUE(wait_log(loader_info("Starting Herald")));
    teko_delay_ms(300);
    EXPECT_TRUE(herald.results().empty());
    teko_semaphore_release(g_apps.announce);
    ASSERT_TRUE(herald.wait(1));
    EXPECT_EQ(herald.results(), (Results{DesktopShowResultRunning}));
    EXPECT_EQ(running(), "Herald");

    ShowLog status;
    ASSERT_TRUE(desktop_show_app(desktop(), "custom", nullptr, 5000, ShowLog::callback, &status));
    ASSERT_TRUE(status.wait(1));
    EXPECT_EQ(status.results(), (Results{DesktopShowResultRunning}));
    EXPECT_EQ(running(), "Test Status");
    teko_delay_ms(200);
    EXPECT_EQ(herald.results().size(), 1u);
}

// A newer request replaces a pending one, queued or already starting: its caller hears it.
TEST_F(DesktopTest, ShowReplacedByANewerRequestIsTold) {
    boot();
    LoaderGate gate(loader_);
    gate.arm();
    ASSERT_TRUE(desktop_replace_current_app(desktop(), "custom", nullptr));
    ASSERT_TRUE(gate.wait_held());
    ShowLog queued;
    ASSERT_TRUE(desktop_show_app(desktop(), "herald", nullptr, 5000, ShowLog::callback, &queued));
    ASSERT_TRUE(desktop_replace_current_app(desktop(), "apps_menu", nullptr));
    gate.open();
    ASSERT_TRUE(queued.wait(1));
    EXPECT_EQ(queued.results(), (Results{DesktopShowResultReplaced}));
    ASSERT_TRUE(wait_log(loader_info("Starting Test Apps")));

    // Started, not yet announced, and replaced by the switch's turn.
    ShowLog starting;
    ASSERT_TRUE(desktop_show_app(desktop(), "herald", nullptr, 5000, ShowLog::callback, &starting));
    ASSERT_TRUE(wait_log(loader_info("Starting Herald")));
    ASSERT_TRUE(desktop_replace_current_app(desktop(), "custom", nullptr));
    ASSERT_TRUE(starting.wait(1));
    EXPECT_EQ(starting.results(), (Results{DesktopShowResultReplaced}));
    teko_semaphore_release(g_apps.announce);
    ASSERT_TRUE(wait_log(loader_info("Starting Test Status"), 2));
    teko_delay_ms(200);
    EXPECT_EQ(starting.results().size(), 1u);
}

// An application that will not leave keeps the request waiting: the caller hears the time-out,
// and the request still starts once the application ends; a name in no table fails.
TEST_F(DesktopTest, ShowTimesOutBehindAnApplicationThatWillNotLeave) {
    boot();
    ASSERT_TRUE(desktop_replace_current_app(desktop(), "Deaf", nullptr));
    ASSERT_TRUE(wait_log(loader_info("Starting Deaf")));
    ShowLog log;
    ASSERT_TRUE(desktop_show_app(desktop(), "custom", nullptr, 400, ShowLog::callback, &log));
    ASSERT_TRUE(log.wait(1));
    EXPECT_EQ(log.results(), (Results{DesktopShowResultTimedOut}));
    EXPECT_EQ(running(), "Deaf");
    teko_semaphore_release(g_apps.release);
    ASSERT_TRUE(wait_log(loader_info("Starting Test Status")));
    teko_delay_ms(200);
    EXPECT_EQ(log.results().size(), 1u);

    ShowLog unknown;
    ASSERT_TRUE(desktop_show_app(desktop(), "nope", nullptr, 5000, ShowLog::callback, &unknown));
    ASSERT_TRUE(unknown.wait(1));
    EXPECT_EQ(unknown.results(), (Results{DesktopShowResultFailed}));
}
