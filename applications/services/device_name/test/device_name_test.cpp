// The device name on a card of its own: rules, the file, defaults and the change channel.

#include "device_name/device_name.h"

#include "storage_test/storage_fixture.h"
#include "teko/core/log.h"
#include "teko/core/memmgr.h"
#include "teko/core/record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using storage_test::LogCapture;
using storage_test::StorageTest;

// Folds the result and the reason into one string for the table. A refusal that gave no reason
// would come back as an empty string and match no row.
std::string validate(const char* name) {
    TekoString* error = teko_string_alloc();
    const bool ok = device_name_validate(name, error);
    std::string text = ok ? "ok" : teko_string_get_cstr(error);
    teko_string_free(error);
    return text;
}

TEST(DeviceNameRules, Cases) {
    struct Case {
        const char* name;
        const char* result;
    };
    // The two digit rows sit on either side of the limit: 20 characters pass, 21 do not.
    const Case cases[] = {
        {"DOVA Box", "ok"},
        {"a", "ok"},
        {"12345678901234567890", "ok"},
        {"Desk (2) - left!?", "ok"},
        {"x=y+z;a:b,c.d'e|f_g", "ok"},
        {"", "Name is empty"},
        {"123456789012345678901", "Name exceeds 20 characters"},
        {"Desk #1", "Disallowed character: #"},
        {"quote\"", "Disallowed character: \""},
        {"tab\tname", "Disallowed character: \t"},
        {"   ", "Name can't consist of only spaces"},
        {" ", "Name can't consist of only spaces"},
        // The length rule comes before the character rule.
        {"###########################", "Name exceeds 20 characters"},
    };
    for(const Case& c : cases) EXPECT_EQ(validate(c.name), c.result) << "name: " << c.name;
}

class DeviceNameTest : public StorageTest {
protected:
    void SetUp() override {
        StorageTest::SetUp();
        // Some tests look for messages logged at info level, such as "Default name used", so the
        // level is raised here and put back to warnings in TearDown.
        teko_log_set_level(TekoLogLevelInfo);
        instance_ = device_name_alloc();
    }
    void TearDown() override {
        // Freed before the base fixture is taken down, the reverse of the order in SetUp.
        device_name_free(instance_);
        teko_log_set_level(TekoLogLevelWarn);
        StorageTest::TearDown();
    }

    // The name file with this content (its folder made first).
    void put_file(const std::string& content) {
        // The results of both calls are ignored because the folders may be there already, as when
        // one test calls this several times.
        storage_simply_mkdir(storage_, "/ext/apps_data");
        storage_simply_mkdir(storage_, DEVICE_NAME_FILE_DIR);
        // A failed assertion returns from this helper alone: the test is marked as failed, but its
        // body goes on.
        ASSERT_TRUE(write(DEVICE_NAME_FILE_PATH, content));
    }

    std::string get() {
        TekoString* name = teko_string_alloc();
        device_name_get(instance_, name);
        std::string text = teko_string_get_cstr(name);
        teko_string_free(name);
        return text;
    }

    // Returns the reason, which stays empty on success because device_name_set does not touch the
    // string then.
    std::string set(const char* name, bool* ok) {
        TekoString* error = teko_string_alloc();
        *ok = device_name_set(instance_, name, error);
        std::string text = teko_string_get_cstr(error);
        teko_string_free(error);
        return text;
    }

    DeviceName* instance_ = nullptr;
};

TEST_F(DeviceNameTest, MissingFileGivesTheDefaultAndWritesIt) {
    LogCapture log;
    EXPECT_EQ(get(), "DOVA Box");
    EXPECT_TRUE(log.contains("Unable to open file config"));
    EXPECT_TRUE(log.contains("Default name used"));
    // Read straight from the card, which shows that the get wrote the default back and did not
    // just return it.
    EXPECT_EQ(read(DEVICE_NAME_FILE_PATH), "DOVA Box");
}

TEST_F(DeviceNameTest, SetStoresTheBareBytesAndReadsBack) {
    bool ok = false;
    EXPECT_EQ(set("Kitchen", &ok), "");
    EXPECT_TRUE(ok);
    EXPECT_EQ(read(DEVICE_NAME_FILE_PATH), "Kitchen");
    EXPECT_EQ(get(), "Kitchen");
    // A shorter name replaces the whole file.
    set("Den", &ok);
    EXPECT_EQ(read(DEVICE_NAME_FILE_PATH), "Den");
}

TEST_F(DeviceNameTest, RefusedNameKeepsTheOldOne) {
    bool ok = false;
    set("Office", &ok);
    // Stops here if the first name was not stored, since the last check would then have no old
    // name to find.
    ASSERT_TRUE(ok);
    EXPECT_EQ(set("123456789012345678901", &ok), "Name exceeds 20 characters");
    EXPECT_FALSE(ok);
    EXPECT_EQ(set("Desk #1", &ok), "Disallowed character: #");
    EXPECT_EQ(set("   ", &ok), "Name can't consist of only spaces");
    // Get goes to the file, so this shows that none of the three refused names reached the card.
    EXPECT_EQ(get(), "Office");
}

TEST_F(DeviceNameTest, LongFileIsReadAsItsFirstTwentyBytes) {
    put_file("ABCDEFGHIJKLMNOPQRSTUVWXY");
    // The file holds 25 letters, A to Y; the 20 that are read end at T, and the cut text still
    // passes the rules.
    EXPECT_EQ(get(), "ABCDEFGHIJKLMNOPQRST");
}

TEST_F(DeviceNameTest, UnusableFilesFallBackToTheDefault) {
    struct Case {
        std::string content;
        const char* log;
    };
    // The last row gives its length of 5 explicitly; built from the bare literal, the string would
    // end at the zero byte and hold just "ab", a valid name.
    const std::vector<Case> cases = {
        {"", "File is empty"},
        {"Bad#Name", "Disallowed device name in storage"},
        {"Line\n", "Disallowed device name in storage"},
        {"    ", "Disallowed device name in storage"},
        {std::string("ab\0cd", 5), "Disallowed device name in storage"},
    };
    for(const Case& c : cases) {
        put_file(c.content);
        // Made anew in each round and after the file is in place: four rows expect the same
        // message, so one capture for the whole loop could match a line from an earlier round.
        LogCapture log;
        EXPECT_EQ(get(), "DOVA Box");
        EXPECT_TRUE(log.contains(c.log)) << c.log;
        EXPECT_EQ(read(DEVICE_NAME_FILE_PATH), "DOVA Box");
    }
}

TEST_F(DeviceNameTest, FolderIsMadeOnAFreshCard) {
    // Confirms that the parent folder is missing too, so the set below has to go through the
    // second mkdir attempt in write_name_file.
    EXPECT_FALSE(storage_dir_exists(storage_, "/ext/apps_data"));
    bool ok = false;
    set("Fresh", &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(read(DEVICE_NAME_FILE_PATH), "Fresh");
}

TEST_F(DeviceNameTest, ChangesAreAnnounced) {
    std::vector<std::string> seen;
    // A lambda without captures converts to the plain callback pointer; the vector reaches it
    // through the context argument.
    TekoPubSubSubscription* sub = teko_pubsub_subscribe(
        device_name_get_pubsub(instance_),
        [](const void* message, void* context) {
            const MemmgrHostAllocScope host_memory;
            static_cast<std::vector<std::string>*>(context)->push_back(
                teko_string_get_cstr(static_cast<const TekoString*>(message)));
        },
        &seen);
    bool ok = false;
    set("One", &ok);
    set("#", &ok);
    set("Two", &ok);
    // Ends the subscription while `seen` and the channel both still exist.
    teko_pubsub_unsubscribe(device_name_get_pubsub(instance_), sub);
    // The refused "#" leaves no entry. There is no wait before this check, as the callback has run
    // by the time each set returns.
    EXPECT_EQ(seen, (std::vector<std::string>{"One", "Two"}));
}

TEST_F(DeviceNameTest, WriteFailureIsReported) {
    bool ok = false;
    // A folder where the file should be makes the file impossible to create.
    ASSERT_TRUE(storage_simply_mkdir(storage_, "/ext/apps_data"));
    ASSERT_TRUE(storage_simply_mkdir(storage_, DEVICE_NAME_FILE_DIR));
    ASSERT_TRUE(storage_simply_mkdir(storage_, DEVICE_NAME_FILE_PATH));
    LogCapture log;
    // The caller gets the general reason; the step that failed is found in the log, checked below.
    EXPECT_EQ(set("Blocked", &ok), "Failed to save name");
    EXPECT_FALSE(ok);
    EXPECT_TRUE(log.contains("Unable to create name file"));
}

TEST_F(DeviceNameTest, StartupHookCreatesTheRecord) {
    LogCapture log;
    // The hook allocates an object of its own, separate from the fixture's instance_.
    device_name_startup();
    EXPECT_TRUE(teko_record_exists(RECORD_DEVICE_NAME));
    EXPECT_TRUE(log.contains("Device name: DOVA Box"));
    auto* created = static_cast<DeviceName*>(teko_record_open(RECORD_DEVICE_NAME));
    // The open above served to get the pointer; the reference is given back before the record is
    // destroyed, and the object is freed last, when it can no longer be found by name.
    teko_record_close(RECORD_DEVICE_NAME);
    ASSERT_TRUE(teko_record_destroy(RECORD_DEVICE_NAME));
    device_name_free(created);
}

}  // namespace
