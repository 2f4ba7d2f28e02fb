// The time service's settings file: defaults written back, ranges, wrong types, saving.

#include "sntp/sntp_settings.h"

#include "storage_test/storage_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

namespace {

// Absolute path of the settings file. Tests seed and inspect it here directly, while load and save
// reach it as the application "sntp".
constexpr const char* kHostPath = "/ext/apps_data/sntp/settings.json";

// Each test starts with the settings directory in place but no settings file, so a test that needs
// one writes it first.
class SntpSettingsTest : public storage_test::StorageTest {
protected:
    void SetUp() override {
        StorageTest::SetUp();
        // The parent has to exist before the directory inside it can be made.
        storage_simply_mkdir(storage_, "/ext/apps_data");
        storage_simply_mkdir(storage_, "/ext/apps_data/sntp");
    }
    bool load(SntpSettings* settings) {
        bool result = false;
        // The answer comes back through the captured reference, so a lambda that did not run would
        // leave false and fail the caller's assertion.
        run_as("sntp", [&] { result = sntp_settings_load(settings); });
        return result;
    }
    bool save(const SntpSettings& settings) {
        bool result = false;
        run_as("sntp", [&] { result = sntp_settings_save(&settings); });
        return result;
    }
    // A file with every key valid and one key's JSON value replaced.
    static std::string file_with(const std::string& key, const std::string& value) {
        // Every value here differs from its default (60 against 240, 7200 against 10800, false
        // against true), so a test can tell a value read from the file from one that fell back.
        const std::pair<std::string, std::string> entries[] = {{"timezone", "60"}, {"background_sync_interval", "7200"},
            {"retry_sync_interval", "300"}, {"boot_delay", "60"}, {"server_address", "\"udp://127.0.0.1:123\""},
            {"is_enabled", "false"}};
        std::string text = "{";
        for(const auto& [name, default_value] : entries) {
            // Only the opening brace gives size 1, so the first entry gets no comma before it.
            if(text.size() > 1) text += ",";
            // The value is pasted in as raw JSON, so a string must bring its own quotes: 60 stays
            // a number, "60" in quotes becomes a string. A key that matches no entry leaves the
            // file fully valid.
            text += "\"" + name + "\":" + (name == key ? value : default_value);
        }
        return text + "}";
    }
};

TEST_F(SntpSettingsTest, FirstLoadWritesTheDefaults) {
    storage_test::LogCapture log;
    SntpSettings settings;
    ASSERT_TRUE(load(&settings));
    EXPECT_EQ(settings.timezone_offset, 240);
    EXPECT_EQ(settings.background_sync_interval, 10800);
    EXPECT_EQ(settings.retry_sync_interval, 600);
    EXPECT_EQ(settings.boot_delay, 300);
    EXPECT_STREQ(settings.server_address, "udp://pool.ntp.org:123");
    EXPECT_TRUE(settings.is_enabled);
    // The whole text is compared, so key order, tabs and line breaks count as well as the values.
    EXPECT_EQ(read(kHostPath), "{\n\t\"timezone\":\t240,\n\t\"background_sync_interval\":\t10800,\n"
                               "\t\"retry_sync_interval\":\t600,\n\t\"boot_delay\":\t300,\n"
                               "\t\"server_address\":\t\"udp://pool.ntp.org:123\",\n\t\"is_enabled\":\ttrue\n}");
    // With no file, each key falls back separately and must be reported by its own name.
    for(const char* key :
        {"timezone", "background_sync_interval", "retry_sync_interval", "boot_delay", "server_address", "is_enabled"}) {
        EXPECT_TRUE(log.contains(std::string("Failed to load ") + key + " setting, using default")) << key;
    }
}

TEST_F(SntpSettingsTest, RangesOfTheNumbersAndTheAddress) {
    struct Case {
        const char* key;
        std::string value;
        bool valid;
    };
    // The values sit on both sides of the limits: timezone runs from -720 to 840, and 172800, 3600
    // and 600 are the highest accepted numbers of the other three.
    const Case cases[] = {
        {"timezone", "-721", false}, {"timezone", "-720", true}, {"timezone", "840", true}, {"timezone", "841", false},
        {"background_sync_interval", "7199", false}, {"background_sync_interval", "172800", true},
        {"background_sync_interval", "172801", false}, {"retry_sync_interval", "299", false},
        {"retry_sync_interval", "3600", true}, {"retry_sync_interval", "3601", false}, {"boot_delay", "30", false},
        {"boot_delay", "59", false}, {"boot_delay", "600", true}, {"boot_delay", "601", false},
        {"boot_delay", "1e12", false}, // saturates, still out of range
        {"server_address", "\"\"", false},
        {"server_address", "\"udp://" + std::string(57, 'a') + "\"", true},  // 63 characters
        {"server_address", "\"udp://" + std::string(58, 'a') + "\"", false}, // 64
    };
    SntpSettings defaults;
    sntp_settings_set_default(&defaults);
    for(const Case& c : cases) {
        const std::string file = file_with(c.key, c.value);
        ASSERT_TRUE(write(kHostPath, file));
        // A fresh capture for each case, so a message logged by an earlier case cannot satisfy
        // this one.
        storage_test::LogCapture log;
        SntpSettings settings;
        ASSERT_TRUE(load(&settings)) << file;
        const bool invalid_logged = log.contains(std::string("Invalid ") + c.key + " setting, loading default");
        // Checked in both directions: a valid value must not log the message either.
        EXPECT_EQ(invalid_logged, !c.valid) << file;
        EXPECT_EQ(settings.is_enabled, false) << file; // the other keys are read as they are
        if(std::string(c.key) == "boot_delay") {
            // stoi runs only for valid cases, so "1e12", which it would read as 1, is never
            // parsed. 600 is expected back as 600, while 59 expects the default.
            EXPECT_EQ(settings.boot_delay, c.valid ? std::stoi(c.value) : defaults.boot_delay) << file;
        }
        if(std::string(c.key) == "server_address" && !c.valid) {
            EXPECT_STREQ(settings.server_address, defaults.server_address) << file;
        }
        // An invalid value is used as the default but left in the file.
        EXPECT_EQ(read(kHostPath), file) << file;
    }
}

TEST_F(SntpSettingsTest, WrongTypesTakeTheDefaultIntoTheFile) {
    // The number is given as a JSON string. It must not be converted, so 240 is expected below and
    // not 60.
    ASSERT_TRUE(write(kHostPath, file_with("timezone", "\"60\"")));
    storage_test::LogCapture log;
    SntpSettings settings;
    ASSERT_TRUE(load(&settings));
    EXPECT_EQ(settings.timezone_offset, 240);
    EXPECT_TRUE(log.contains("Failed to load timezone setting, using default"));
    // The tab after the colon shows that the file was rewritten, since file_with puts none there.
    EXPECT_NE(read(kHostPath).find("\"timezone\":\t240"), std::string::npos) << read(kHostPath);
    // 300 comes from the file, as the default would be 600: one bad key does not reset the others.
    EXPECT_EQ(settings.retry_sync_interval, 300);
}

TEST_F(SntpSettingsTest, NotJsonStartsOverWithDefaults) {
    // The text breaks off after the colon, so the document as a whole cannot be parsed.
    ASSERT_TRUE(write(kHostPath, "{\"timezone\":"));
    SntpSettings settings;
    ASSERT_TRUE(load(&settings));
    EXPECT_EQ(settings.boot_delay, 300);
    SntpSettings again;
    // The second load works on whatever the first one left behind, and must succeed as well.
    ASSERT_TRUE(load(&again));
    EXPECT_EQ(again.boot_delay, 300);
}

TEST_F(SntpSettingsTest, SaveSkipsValuesOutOfRange) {
    SntpSettings settings;
    sntp_settings_set_default(&settings);
    settings.timezone_offset = -300;
    // Below the lowest accepted delay, while the timezone and the address are valid.
    settings.boot_delay = 30;
    strcpy(settings.server_address, "udp://127.0.0.1:4123");
    storage_test::LogCapture log;
    // Saving still reports success when one value is refused; only the log tells of it.
    ASSERT_TRUE(save(settings));
    EXPECT_TRUE(log.contains("Invalid boot_delay setting save attempt"));
    SntpSettings read_back;
    ASSERT_TRUE(load(&read_back));
    EXPECT_EQ(read_back.timezone_offset, -300);
    // 30 was not stored, so loading gives the default, while the values on either side come back
    // as saved.
    EXPECT_EQ(read_back.boot_delay, 300);
    EXPECT_STREQ(read_back.server_address, "udp://127.0.0.1:4123");
}

} // namespace
