// The Matter service against the co-processor simulator and its simulated controller:
// commissioning, fabrics, the switch both ways, start-up mode, factory reset and readiness.

#include "matter_test_support.h"

#include "intercom_test/sim_link.h"
#include "teko/core/log.h"

#include <gtest/gtest.h>

namespace {

using namespace matter_test;

class MatterServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        teko_log_set_level(TekoLogLevelInfo);
        link.start_service();
        // The service is built only on a synced link, and the channel must then be open before the
        // log lines below can come.
        ASSERT_TRUE(link.wait_synced());
        service = std::make_unique<MatterService>(link.intercom());
        ASSERT_EQ(link.control.request("wait open 8 5000"), "OK");
        ASSERT_TRUE(log.wait_for("Co-processor Operational", 5s));
        // The switch is told last when the channel opens; later events are the test's.
        ASSERT_TRUE(log.wait_for("Switch off from the co-processor", 5s));
        events = std::make_unique<MatterEvents>(matter());
    }
    // The event recorder goes first because it unsubscribes from the channel of the service, which
    // must still be running.
    void TearDown() override {
        events.reset();
        service.reset();
        teko_log_set_level(TekoLogLevelWarn);
    }
    MatterSrv* matter() { return service->get(); }
    std::string sim(const std::string& key) { return link.control.state_field("matter_" + key); }
    // A setter returns before the simulator has handled its frame, so the simulator's state is
    // polled and not read once.
    bool sim_shows(const std::string& key, const std::string& value) {
        return eventually([&] { return sim(key) == value; });
    }
    // The codes the simulated controller reads off the device, "manual=... qr=...".
    std::string controller_codes() { return link.control.request("matter codes"); }

    LogCapture log;
    SimLink link;
    std::unique_ptr<MatterService> service;
    std::unique_ptr<MatterEvents> events;
};

TEST_F(MatterServiceTest, CommissioningWithTheManualCode) {
    EXPECT_FALSE(matter_is_commissioned(matter()));
    // The old text must be gone afterwards: both strings are compared in full with the codes the
    // controller reads.
    TekoString* qr = teko_string_alloc_set_str("stale");
    TekoString* manual = teko_string_alloc_set_str("stale");
    EXPECT_EQ(matter_enable_commissioning(matter(), qr, manual), 900u);
    const std::string manual_code = teko_string_get_cstr(manual);
    const std::string qr_code = teko_string_get_cstr(qr);
    EXPECT_EQ(controller_codes(), "OK manual=" + manual_code + " qr=" + qr_code);
    EXPECT_EQ(qr_code.rfind("MT:", 0), 0u);
    EXPECT_EQ(sim("window"), "open");

    ASSERT_EQ(link.control.request("matter commission " + manual_code), "OK");
    ASSERT_TRUE(events->wait_count(2));
    // The exact list also shows that the open window and the fabric count add no events of their
    // own.
    EXPECT_EQ(events->seen(), (std::vector<std::string>{"commissioning:0", "commissioning:1"}));
    // The fabric count arrives in its own frame, apart from the commissioning events, so it is
    // polled before the commissioned state is checked.
    ASSERT_TRUE(eventually([&] { return matter_get_fabric_count(matter()) == 1; }));
    EXPECT_TRUE(matter_is_commissioned(matter()));

    // A second controller joins through a new window.
    EXPECT_EQ(matter_enable_commissioning(matter(), qr, manual), 900u);
    // This is still the code copied from the first window, so the simulator must accept the same
    // manual code in the second.
    ASSERT_EQ(link.control.request("matter commission " + manual_code), "OK");
    ASSERT_TRUE(eventually([&] { return matter_get_fabric_count(matter()) == 2; }));
    // Removing one at the controller is told to the device.
    ASSERT_EQ(link.control.request("matter remove 1"), "OK");
    ASSERT_TRUE(eventually([&] { return matter_get_fabric_count(matter()) == 1; }));

    // The codes are for the screen, never for the log.
    EXPECT_EQ(log.text().find(manual_code), std::string::npos);
    EXPECT_EQ(log.text().find(qr_code), std::string::npos);
    teko_string_free(manual);
    teko_string_free(qr);
}

TEST_F(MatterServiceTest, CommissioningFailsWithAWrongCode) {
    TekoString* qr = teko_string_alloc();
    TekoString* manual = teko_string_alloc();
    ASSERT_EQ(matter_enable_commissioning(matter(), qr, manual), 900u);
    // The OK means only that the controller took the command. The failure comes later as an event,
    // status 2 where a good code gives 1.
    ASSERT_EQ(link.control.request("matter commission 00000000000"), "OK");
    ASSERT_TRUE(events->wait_count(2));
    EXPECT_EQ(events->seen(), (std::vector<std::string>{"commissioning:0", "commissioning:2"}));
    EXPECT_FALSE(matter_is_commissioned(matter()));
    teko_string_free(manual);
    teko_string_free(qr);
}

TEST_F(MatterServiceTest, SwitchBothWays) {
    matter_set_switch_state(matter(), true);
    // The getter answers with the new state at once, without waiting for the simulator to show it.
    EXPECT_TRUE(matter_get_switch_state(matter()));
    ASSERT_TRUE(sim_shows("switch", "on"));
    EXPECT_EQ(link.control.request("matter read"), "OK on");

    // Counting from here keeps the test free of whether the device's own change above made an
    // event.
    const size_t before = events->seen().size();
    ASSERT_EQ(link.control.request("matter toggle"), "OK off");
    ASSERT_TRUE(events->wait_count(before + 1));
    EXPECT_EQ(events->seen().back(), "switch:off");
    EXPECT_FALSE(matter_get_switch_state(matter()));
    ASSERT_EQ(link.control.request("matter on"), "OK on");
    ASSERT_TRUE(events->wait_count(before + 2));
    EXPECT_EQ(events->seen().back(), "switch:on");
    EXPECT_TRUE(matter_get_switch_state(matter()));

    matter_set_switch_state(matter(), false);
    ASSERT_TRUE(sim_shows("switch", "off"));
}

TEST_F(MatterServiceTest, StartupModeReachesTheCoprocessor) {
    // Each mode differs from the one before it, so from the second on the poll can't be satisfied
    // by the previous value.
    const std::pair<MatterSwitchStartupMode, const char*> cases[] = {
        {MatterSwitchStartupModeOn, "on"},
        {MatterSwitchStartupModeToggle, "toggle"},
        {MatterSwitchStartupModeOff, "off"},
        {MatterSwitchStartupModeLast, "last"},
    };
    for(const auto& [mode, name] : cases) {
        matter_set_switch_startup_mode(matter(), mode);
        EXPECT_TRUE(sim_shows("startup", name)) << name;
    }
    // At the chip's next boot the mode decides the switch, and the device hears it.
    matter_set_switch_startup_mode(matter(), MatterSwitchStartupModeOn);
    // The mode must have reached the simulator before the reboot, or the chip would start with the
    // old one.
    ASSERT_TRUE(sim_shows("startup", "on"));
    ASSERT_EQ(link.control.request("reboot"), "OK");
    // The switch has been off since the setup and the test never sets it, so on can come only from
    // the boot. The limit is longer because the chip must restart and the link come up again
    // first.
    ASSERT_TRUE(eventually([&] { return matter_get_switch_state(matter()); }, 10s));
    EXPECT_EQ(events->seen().back(), "switch:on");
}

TEST_F(MatterServiceTest, FactoryResetClearsTheFabrics) {
    TekoString* qr = teko_string_alloc();
    TekoString* manual = teko_string_alloc();
    ASSERT_EQ(matter_enable_commissioning(matter(), qr, manual), 900u);
    // A fabric is added first, so that the reset has something to clear.
    ASSERT_EQ(link.control.request(std::string("matter commission ") + teko_string_get_cstr(manual)), "OK");
    ASSERT_TRUE(eventually([&] { return matter_is_commissioned(matter()); }));
    matter_factory_reset(matter());
    ASSERT_TRUE(eventually([&] { return !matter_is_commissioned(matter()); }));
    // The simulator's own count is checked too, so the reset is known to have reached the
    // co-processor and not just the device's copy.
    EXPECT_EQ(sim("fabrics"), "0");
    teko_string_free(manual);
    teko_string_free(qr);
}

TEST_F(MatterServiceTest, InoperativeCoprocessorGetsNoRequests) {
    // The switch is on beforehand, so that the false read later can be told apart from the stored
    // state.
    matter_set_switch_state(matter(), true);
    ASSERT_TRUE(sim_shows("switch", "on"));
    ASSERT_EQ(link.control.request("matter status inoperative"), "OK");
    ASSERT_TRUE(log.wait_for("Co-processor Inoperative", 5s));
    // The count is taken after the service has seen the inoperative status; a request let through
    // after that would raise it.
    const std::string frames = sim("frames");

    matter_set_switch_state(matter(), false);
    matter_set_switch_startup_mode(matter(), MatterSwitchStartupModeOff);
    matter_factory_reset(matter());
    EXPECT_FALSE(matter_get_switch_state(matter()));  // answered false, not the stored state
    TekoString* qr = teko_string_alloc_set_str("old");
    TekoString* manual = teko_string_alloc_set_str("old");
    EXPECT_EQ(matter_enable_commissioning(matter(), qr, manual), 0u);
    EXPECT_TRUE(teko_string_empty(qr));
    EXPECT_TRUE(teko_string_empty(manual));
    // The link is given time to go quiet, so that a frame sent by mistake would be counted before
    // the comparison.
    EXPECT_EQ(link.control.request("wait idle 2000"), "OK");
    EXPECT_EQ(sim("frames"), frames);
    EXPECT_EQ(sim("switch"), "on");

    ASSERT_EQ(link.control.request("matter status operational"), "OK");
    // The setup already logged this line once, so the wait is for its second occurrence.
    ASSERT_TRUE(log.wait_for("Co-processor Operational", 5s, 2));
    // The stored state is still on: the request to switch off was neither sent nor remembered
    // while the co-processor was inoperative.
    EXPECT_TRUE(matter_get_switch_state(matter()));
    matter_set_switch_state(matter(), false);
    ASSERT_TRUE(sim_shows("switch", "off"));
    teko_string_free(manual);
    teko_string_free(qr);
}

}  // namespace
