// The status lights service against the co-processor simulator, which decodes the commands on
// its own and keeps the light state; the settings on a card of its own.

#include "status_lights/status_lights.h"

#include "board_control/board_control.h"
#include "intercom_test/scripted_peer.h"
#include "intercom_test/sim_link.h"
#include "status_lights_command.h"
#include "light_sensor/light_sensor.h"
#include "storage_test/storage_fixture.h"
#include "teko/core/log.h"
#include "teko/core/pubsub.h"
#include "teko/core/record.h"
#include "teko/core/thread.h"

#include <host_kernel/sim_clock.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <optional>

namespace {

using namespace intercom_test;

constexpr const char* kSettingsFile = "/ext/apps_data/status_lights/config.json";

// The service on a thread of its own, with the settings card and the light sensor's events; the
// link's other end is the derived fixture's.
class StatusLightsFixture : public storage_test::StorageTest {
protected:
    void SetUp() override {
        StorageTest::SetUp();
        ASSERT_TRUE(storage_simply_mkdir(storage_, "/ext/apps_data"));
        ASSERT_TRUE(storage_simply_mkdir(storage_, "/ext/apps_data/status_lights"));
        light_events_ = teko_pubsub_alloc();
        teko_record_create(RECORD_LIGHT_SENSOR_EVENTS, light_events_);
    }
    void TearDown() override {
        stop_service();
        EXPECT_TRUE(teko_record_destroy(RECORD_LIGHT_SENSOR_EVENTS));
        teko_pubsub_free(light_events_);
        StorageTest::TearDown();
    }

    void start_service() {
        ready_ = nullptr;
        thread_ = teko_thread_alloc_ex(
            "StatusLightsSrv", 1024,
            [](void* context) -> int32_t {
                auto* self = static_cast<StatusLightsFixture*>(context);
                StatusLights* created = status_lights_alloc();
                self->ready_ = created;
                status_lights_loop_run(created);
                status_lights_free(created);
                return 0;
            },
            this);
        teko_thread_set_appid(thread_, "status_lights");
        teko_thread_start(thread_);
        ASSERT_TRUE(eventually([&] { return ready_.load() != nullptr; }));
        lights_ = static_cast<StatusLights*>(teko_record_open(RECORD_STATUS_LIGHTS));
    }
    void stop_service() {
        if(!thread_) return;
        teko_record_close(RECORD_STATUS_LIGHTS);
        status_lights_loop_stop(ready_.load());
        teko_thread_join(thread_);
        teko_thread_free(thread_);
        thread_ = nullptr;
        lights_ = nullptr;
    }

    void publish_level(uint8_t level) {
        LightSensorEvent event = {LightSensorEventTypeLightLevelChanged, level};
        teko_pubsub_publish(light_events_, &event);
    }

    TekoPubSub* light_events_ = nullptr;
    TekoThread* thread_ = nullptr;
    std::atomic<StatusLights*> ready_{nullptr};
    StatusLights* lights_ = nullptr;
};

// Against the co-processor simulator.
class StatusLightsTest : public StatusLightsFixture {
protected:
    void SetUp() override {
        StatusLightsFixture::SetUp();
        link_ = std::make_unique<SimLink>();
        link_->start_service();
        ASSERT_TRUE(link_->wait_synced());
    }
    void TearDown() override {
        stop_service();
        link_.reset();
        StatusLightsFixture::TearDown();
    }

    // Waits until the simulator shows `value` for its status-lights field `key`.
    bool sim_shows(const std::string& key, const std::string& value) {
        return eventually([&] { return link_->control.state_field("status_lights_" + key) == value; });
    }
    std::string sim(const std::string& key) { return link_->control.state_field("status_lights_" + key); }

    std::unique_ptr<SimLink> link_;
};

// Against a co-processor played by the test, which opens the channel when the test says so.
class StatusLightsPeerTest : public StatusLightsFixture {
protected:
    void SetUp() override {
        StatusLightsFixture::SetUp();
        peer_ = std::make_unique<ScriptedPeer>(folder_.path() + "/peer.sock");
        board_control::coproc_connect(folder_.path() + "/peer.sock");
        ASSERT_TRUE(peer_->wait_connected(5s));
        link_ = std::make_unique<IntercomService>();
        ASSERT_TRUE(link_->wait_synced());
    }
    void TearDown() override {
        stop_service();
        link_->stop();
        board_control::coproc_connect("");
        peer_.reset();
        StatusLightsFixture::TearDown();
    }
    // The next command on the status-lights channel.
    std::optional<Bytes> next_command(std::chrono::milliseconds timeout = 2s) {
        const auto frame = peer_->next_frame_on(IntercomChannelIdStatusLights, timeout);
        if(!frame) return std::nullopt;
        return frame->data;
    }
    static Bytes bytes(const StatusLightsCommand& command) { return Bytes(command.begin(), command.end()); }

    TempFolder folder_;
    std::unique_ptr<ScriptedPeer> peer_;
    std::unique_ptr<IntercomService> link_;
};

TEST_F(StatusLightsTest, PresetsArriveWithTheirColours) {
    start_service();
    struct Case {
        StatusLightsPreset preset;
        Color color;
        const char* name;
        const char* rgb;
        const char* alpha;
    };
    const Case cases[] = {
        {StatusLightsPresetStaticColor, {0x00, 0x00, 0x96, 0xFF}, "static", "960000", "ff"},
        {StatusLightsPresetFade, {0x00, 0x96, 0x00, 0x80}, "fade", "009600", "80"},
        {StatusLightsPresetBlink, {0x30, 0x20, 0x10, 0xFF}, "blink", "102030", "ff"},
        {StatusLightsPresetRainbowGradient, {0, 0, 0, 0}, "rainbow", "000000", "00"},
        {StatusLightsPresetOff, {0, 0, 0, 0}, "off", "000000", "00"},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        status_lights_run_preset(lights_, c.preset, c.color);
        ASSERT_TRUE(sim_shows("preset", c.name));
        EXPECT_EQ(sim("color"), c.rgb);
        EXPECT_EQ(sim("alpha"), c.alpha);
    }
    EXPECT_EQ(sim("bad_frames"), "0");
}

TEST_F(StatusLightsTest, AutomaticBrightnessFollowsTheLightLevel) {
    start_service();
    // No setting yet: automatic, light level 0 -> 5.
    ASSERT_TRUE(sim_shows("brightness", "0.050"));
    EXPECT_EQ(status_lights_get_brightness(lights_), kStatusLightsBrightnessAuto);
    EXPECT_NE(read(kSettingsFile).find("\"brightness\":\t255"), std::string::npos) << read(kSettingsFile);
    publish_level(4);
    ASSERT_TRUE(sim_shows("brightness", "0.390"));
    publish_level(10);
    ASSERT_TRUE(sim_shows("brightness", "0.900"));

    // Dova's work colour at that brightness.
    status_lights_run_preset(lights_, StatusLightsPresetStaticColor, Color{0x00, 0x00, 0x96, 0xFF});
    ASSERT_TRUE(sim_shows("preset", "static"));
    EXPECT_EQ(link_->control.request("lights"),
        "OK preset=static color=960000 brightness=0.900 leds=870000,870000,870000,870000,870000,870000,870000,870000");
}

TEST_F(StatusLightsTest, FixedBrightnessIsSavedAndIgnoresTheLightLevel) {
    start_service();
    status_lights_set_brightness(lights_, 50);
    ASSERT_TRUE(sim_shows("brightness", "0.500"));
    EXPECT_EQ(status_lights_get_brightness(lights_), 50);
    EXPECT_NE(read(kSettingsFile).find("\"brightness\":\t50"), std::string::npos) << read(kSettingsFile);
    const std::string frames = sim("frames");
    publish_level(7);
    status_lights_get_brightness(lights_);  // the level has been taken
    EXPECT_EQ(sim("frames"), frames);
    EXPECT_EQ(sim("brightness"), "0.500");

    stop_service();
    start_service();
    EXPECT_EQ(status_lights_get_brightness(lights_), 50);
    status_lights_set_brightness(lights_, 0);
    ASSERT_TRUE(sim_shows("brightness", "0.000"));
}

TEST_F(StatusLightsTest, StoredBrightnessOutOfRangeFallsBackToAutomatic) {
    storage_test::LogCapture log;
    struct Case {
        const char* content;
        uint8_t brightness;
    };
    const Case cases[] = {{"{\"brightness\": 150}", 255}, {"{\"brightness\": -3}", 255}, {"{\"brightness\": \"x\"}", 255},
        {"not json", 255}, {"{\"brightness\": 100}", 100}};
    for(const Case& c : cases) {
        SCOPED_TRACE(c.content);
        ASSERT_TRUE(write(kSettingsFile, c.content));
        start_service();
        EXPECT_EQ(status_lights_get_brightness(lights_), c.brightness);
        stop_service();
        // Written back as a valid setting.
        EXPECT_NE(read(kSettingsFile).find("\"brightness\":\t" + std::to_string(c.brightness)), std::string::npos)
            << read(kSettingsFile);
    }
    EXPECT_TRUE(log.contains("[W][StatusLights] \033[0mStored brightness 150 out of range, using automatic\r\n"));
}

TEST_F(StatusLightsTest, DeadLinkLosesTheCommandNotTheSystem) {
    start_service();
    ASSERT_TRUE(sim_shows("brightness", "0.050"));
    storage_test::LogCapture log;
    ASSERT_EQ(link_->control.request("fault stall on"), "OK");
    // The link gives up after a second without the peer's readiness. A command may still slip
    // through before the stall takes hold, so keep sending until one is lost; bounded by real
    // time, not rounds, as a sanitized build is slow.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while(!log.contains("Failed to send data") && std::chrono::steady_clock::now() < deadline) {
        status_lights_run_preset(lights_, StatusLightsPresetBlink, Color{1, 2, 3, 4});
        sim_clock_advance_ms(200);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(log.contains("[E][StatusLights] \033[0mFailed to send data\r\n"));
    // The service still takes commands.
    status_lights_run_preset(lights_, StatusLightsPresetFade, Color{1, 2, 3, 4});
    EXPECT_EQ(status_lights_get_brightness(lights_), kStatusLightsBrightnessAuto);
}

// Until the co-processor opens the channel, every call returns at once (more of them than the
// service's queue holds, and the synchronous one); the newest command of each kind is kept and
// sent when the channel opens, and later ones go out at once.
TEST_F(StatusLightsPeerTest, CommandsWaitForTheChannelWithoutHoldingTheCaller) {
    start_service();
    constexpr uint8_t kCommands = 20;
    auto calls = std::async(std::launch::async, [&] {
        uint8_t brightness = 0;
        ServiceThread caller("Caller", [&] {
            for(uint8_t i = 1; i <= kCommands; i++) status_lights_run_preset(lights_, StatusLightsPresetStaticColor, Color{0, 0, i, 0xFF});
            status_lights_set_brightness(lights_, 40);
            brightness = status_lights_get_brightness(lights_);
        });
        caller.join();
        return brightness;
    });
    const bool returned = calls.wait_for(5s) == std::future_status::ready;
    // Frees a service that waits on the channel, so that the test can end.
    if(!returned) peer_->announce(IntercomChannelIdStatusLights);
    ASSERT_TRUE(returned) << "a call waits for the co-processor's channel";
    EXPECT_EQ(calls.get(), 40);
    EXPECT_FALSE(next_command(200ms)) << "sent before the channel was open";

    peer_->announce(IntercomChannelIdStatusLights);
    EXPECT_EQ(next_command(), bytes(status_lights_command_run_preset(StatusLightsPresetStaticColor, Color{0, 0, kCommands, 0xFF})));
    EXPECT_EQ(next_command(), bytes(status_lights_command_set_brightness(40 * 0.01f)));
    EXPECT_FALSE(next_command(200ms)) << "an older command was sent too";

    status_lights_run_preset(lights_, StatusLightsPresetBlink, Color{1, 2, 3, 4});
    EXPECT_EQ(next_command(), bytes(status_lights_command_run_preset(StatusLightsPresetBlink, Color{1, 2, 3, 4})));
}

TEST(StatusLightsDeathTest, OutOfRangeArgumentsStop) {
    int dummy = 0;
    StatusLights* lights = reinterpret_cast<StatusLights*>(&dummy);
    EXPECT_EXIT(status_lights_run_preset(lights, StatusLightsPresetsCount, Color{}), testing::ExitedWithCode(11), "");
    EXPECT_EXIT(status_lights_set_brightness(lights, 101), testing::ExitedWithCode(11), "");
    EXPECT_EXIT(status_lights_set_brightness(lights, 254), testing::ExitedWithCode(11), "");
}

}  // namespace
