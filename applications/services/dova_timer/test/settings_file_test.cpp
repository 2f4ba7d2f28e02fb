// The timer settings file on the card: loading, saving, and the fallback to the defaults.

#include "dova_timer/dova_timer_settings.h"

#include "../src/dova_timer_i.h"
#include "config_compare.h"

#include "storage_test/storage_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Has to name the same file as DOVA_TIMER_SETTINGS_PATH, because the tests write and inspect
// through this path what the service loads and saves through the other.
constexpr const char* kHostPath = "/ext/apps_data/dova_timer/settings.json";

// The defaults exactly as cJSON_Print lays them out, tabs included. A change to a default, to the
// key order or to the layout has to be repeated here.
const std::string kDefaultText = "{\n\t\"version\":\t0,\n\t\"timer\":\t{\n\t\t\"mode\":\t\"interval\",\n"
                                 "\t\t\"time\":\t20,\n\t\t\"work_time\":\t20,\n\t\t\"rest_time\":\t5,\n"
                                 "\t\t\"cycle_count\":\t3,\n\t\t\"enable_autostart\":\tfalse,\n"
                                 "\t\t\"enable_demo_mode\":\tfalse\n\t}\n}";

// Runs the settings calls under the service's name on the fixture's storage and hands their
// results back to the test.
class SettingsFileTest : public storage_test::StorageTest {
protected:
    void SetUp() override {
        // The base class comes first because the calls below use its storage_. The folders are
        // made parent first, and saving needs both to exist.
        StorageTest::SetUp();
        storage_simply_mkdir(storage_, "/ext/apps_data");
        storage_simply_mkdir(storage_, "/ext/apps_data/dova_timer");
    }

    bool load(DovaTimerSettings* settings) {
        bool result = false;
        // The result comes back through the captured reference, so it counts only once run_as has
        // finished the call.
        run_as("dova_timer", [&] { result = dova_timer_settings_load(settings); });
        return result;
    }
    bool save(const DovaTimerSettings& settings) {
        bool result = false;
        run_as("dova_timer", [&] { result = dova_timer_settings_save(&settings); });
        return result;
    }
    DovaTimerConfig load_in_service() {
        // Starts out zeroed, so any default seen in the result was put there by
        // dova_timer_load_settings.
        DovaTimerConfig config{};
        run_as("dova_timer", [&] { dova_timer_load_settings(&config); });
        return config;
    }
};

TEST_F(SettingsFileTest, SaveWritesTheIndentedTextAndLoadReadsItBack) {
    DovaTimerSettings settings{dova_timer_config_default};
    ASSERT_TRUE(save(settings));
    EXPECT_EQ(read(kHostPath), kDefaultText);
    // The order is mode, time, work, rest, cycles, intervals, autostart, demo. The mode, all four
    // numbers and autostart differ from the defaults, so values left over from the first save
    // would be noticed.
    settings.timer_config = {DovaTimerModeSimple, 45, 50, 10, 4, true, true, false};
    ASSERT_TRUE(save(settings));
    // enable_intervals is not compared below: it is not in the file, so it keeps the false set
    // here.
    DovaTimerSettings read_back{};
    ASSERT_TRUE(load(&read_back));
    EXPECT_EQ(read_back.timer_config.mode, DovaTimerModeSimple);
    EXPECT_EQ(read_back.timer_config.time_mn, 45u);
    EXPECT_EQ(read_back.timer_config.work_time_mn, 50u);
    EXPECT_EQ(read_back.timer_config.rest_time_mn, 10u);
    EXPECT_EQ(read_back.timer_config.cycle_count, 4u);
    EXPECT_TRUE(read_back.timer_config.enable_autostart);
    EXPECT_FALSE(read_back.timer_config.enable_demo_mode);
}

TEST_F(SettingsFileTest, MissingEmptyOrHugeFilesDoNotLoad) {
    DovaTimerSettings settings{};
    EXPECT_FALSE(load(&settings));
    ASSERT_TRUE(write(kHostPath, ""));
    EXPECT_FALSE(load(&settings));
    std::string huge = kDefaultText;
    // The spaces go right after the opening brace, so the text is still good JSON. Only its size,
    // over 20000 bytes against the limit of 16384, can make the load fail.
    huge.insert(1, std::string(20000, ' '));
    ASSERT_TRUE(write(kHostPath, huge));
    EXPECT_FALSE(load(&settings));
}

// Whatever is wrong with the file, the service starts with the defaults and writes them over it.
TEST_F(SettingsFileTest, UnusableFilesAreReplacedByTheDefaults) {
    // Each full JSON entry has a single defect: another version, an unknown mode, a number in
    // place of a flag, a negative count, or a missing count. Their other values differ from the
    // defaults, so a half-read configuration would show in the comparison.
    const char* const files[] = {
        "",
        "not json",
        "{\"version\":1,\"timer\":{\"mode\":\"simple\",\"time\":25,\"work_time\":30,\"rest_time\":10,"
        "\"cycle_count\":4,\"enable_autostart\":true,\"enable_demo_mode\":false}}",
        "{\"version\":0,\"timer\":{\"mode\":\"sometimes\",\"time\":25,\"work_time\":30,\"rest_time\":10,"
        "\"cycle_count\":4,\"enable_autostart\":true,\"enable_demo_mode\":false}}",
        "{\"version\":0,\"timer\":{\"mode\":\"simple\",\"time\":25,\"work_time\":30,\"rest_time\":10,"
        "\"cycle_count\":4,\"enable_autostart\":1,\"enable_demo_mode\":false}}",
        "{\"version\":0,\"timer\":{\"mode\":\"simple\",\"time\":25,\"work_time\":30,\"rest_time\":10,"
        "\"cycle_count\":-3,\"enable_autostart\":true,\"enable_demo_mode\":false}}",
        "{\"version\":0,\"timer\":{\"mode\":\"simple\",\"time\":25,\"work_time\":30,\"rest_time\":10,"
        "\"enable_autostart\":true,\"enable_demo_mode\":false}}",
    };
    for(const char* file : files) {
        // Also overwrites the defaults that the previous round left in the file.
        ASSERT_TRUE(write(kHostPath, file));
        // Made afresh for each file, so a message logged for an earlier one cannot satisfy the
        // check.
        storage_test::LogCapture log;
        const DovaTimerConfig config = load_in_service();
        EXPECT_TRUE(config_equal(config, dova_timer_config_default)) << file;
        EXPECT_TRUE(log.contains("[DovaTimer] \033[0mLoading default settings")) << log.text();
        EXPECT_EQ(read(kHostPath), kDefaultText) << file;
    }
}

// The folder exists from SetUp but the file does not; the load must create it.
TEST_F(SettingsFileTest, NoFileAtFirstStart) {
    const DovaTimerConfig config = load_in_service();
    EXPECT_TRUE(config_equal(config, dova_timer_config_default));
    EXPECT_EQ(read(kHostPath), kDefaultText);
}

TEST_F(SettingsFileTest, GoodFileIsKeptAsItIs) {
    // Odd but usable: keys in another order, "Mode" and its value in other case, an unknown key,
    // and a fraction that truncates from 12.9 to 12.
    const std::string text = "{ \"timer\": { \"Mode\": \"INTERVAL\", \"time\": 12.9, \"work_time\": 25,"
                             " \"rest_time\": 5, \"cycle_count\": 6, \"enable_autostart\": true,"
                             " \"enable_demo_mode\": false, \"colour\": \"red\" }, \"version\": 0 }";
    ASSERT_TRUE(write(kHostPath, text));
    const DovaTimerConfig config = load_in_service();
    EXPECT_EQ(config.mode, DovaTimerModeInterval);
    EXPECT_EQ(config.time_mn, 12u);
    EXPECT_EQ(config.work_time_mn, 25u);
    EXPECT_EQ(config.cycle_count, 6u);
    EXPECT_TRUE(config.enable_autostart);
    // The file has no key for this and load_in_service starts from false, so the value must come
    // from dova_timer_load_settings itself.
    EXPECT_TRUE(config.enable_intervals);
    // Byte for byte the same: a successful load must not write the file back in its own layout.
    EXPECT_EQ(read(kHostPath), text);
}

// Needs no storage fixture, because the null argument is caught before the storage record is
// opened.
TEST(SettingsFileDeathTest, NoRecordStops) {
    EXPECT_DEATH(dova_timer_settings_load(nullptr), "");
    EXPECT_DEATH(dova_timer_settings_save(nullptr), "");
}

} // namespace
