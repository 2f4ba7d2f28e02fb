/*
 * Checks the JSON settings store through the files it leaves on the emulated card. Tests prepare a
 * file from the host side, open or read it by its "/ext" path, and compare the returned status,
 * the value and the exact text left behind. Changes are gathered in a config and reach the card
 * when it is freed, whose status tells whether the save worked; the single-value calls do all of
 * this in one step. The later tests break the sequence with cut files, card faults and a missing
 * card.
 */
#include <toolbox/json_config.h>

#include "storage_test/storage_fixture.h"
#include "teko_hal/host_card.h"

#include <climits>

namespace {

using card_test::host_path_exists;
using card_test::read_host_file;
using card_test::write_host_file;

class JsonConfigTest : public storage_test::StorageTest {
protected:
    // Gives the host path of a file that the code under test sees as "/ext/" plus the name.
    std::string host(const char* name) {
        return board_.volume(1, name);
    }
};

TEST_F(JsonConfigTest, MissingFileGetsTheDefault) {
    int32_t value = 0;
    const int32_t fallback = 50;
    // Missing reports that the value came from the default, not that the call failed. The default
    // is also saved, which is why the second read needs none and returns Ok.
    EXPECT_EQ(json_config_read_single_int("/ext/config.json", "brightness", &value, &fallback), JsonConfigStatusMissing);
    EXPECT_EQ(value, 50);
    EXPECT_EQ(read_host_file(host("config.json")), "{\n\t\"brightness\":\t50\n}");
    // The temporary file used for saving must be gone after a successful write.
    EXPECT_FALSE(host_path_exists(host("config.json.tmp")));
    EXPECT_EQ(json_config_read_single_int("/ext/config.json", "brightness", &value, nullptr), JsonConfigStatusOk);
}

TEST_F(JsonConfigTest, RoundTripInTheFormattedText) {
    JsonConfig* config = json_config_alloc();
    // A config whose file does not exist is still usable and starts out empty.
    EXPECT_EQ(json_config_open(config, "/ext/settings.json"), JsonConfigStatusMissing);
    json_config_write_int(config, "mode", 2);
    json_config_write_number(config, "volume", 0.37f);
    json_config_write_bool(config, "enabled", true);
    json_config_write_str(config, "name", "desk \"box\"");
    EXPECT_EQ(json_config_free(config), JsonConfigStatusOk);
    // The float is widened to double before printing, so 0.37f appears with the digits of its
    // nearest binary value. Comparing the whole text also fixes the tabs, the line breaks and the
    // order of keys.
    EXPECT_EQ(read_host_file(host("settings.json")),
        "{\n\t\"mode\":\t2,\n\t\"volume\":\t0.37000000476837158,\n\t\"enabled\":\ttrue,\n\t\"name\":\t\"desk \\\"box\\\"\"\n}");

    config = json_config_alloc();
    EXPECT_EQ(json_config_open(config, "/ext/settings.json"), JsonConfigStatusOk);
    int32_t mode = 0;
    float volume = 0;
    bool enabled = false;
    TekoString* name = teko_string_alloc();
    // Keys are matched without regard to case: "MODE" finds "mode", and the later write of "Mode"
    // replaces it instead of adding a second entry.
    EXPECT_EQ(json_config_read_int(config, "MODE", &mode, nullptr), JsonConfigStatusOk);
    EXPECT_EQ(json_config_read_number(config, "volume", &volume, nullptr), JsonConfigStatusOk);
    EXPECT_EQ(json_config_read_bool(config, "enabled", &enabled, nullptr), JsonConfigStatusOk);
    EXPECT_EQ(json_config_read_str(config, "name", name, nullptr), JsonConfigStatusOk);
    EXPECT_EQ(mode, 2);
    EXPECT_FLOAT_EQ(volume, 0.37f);
    EXPECT_TRUE(enabled);
    EXPECT_STREQ(teko_string_get_cstr(name), "desk \"box\"");
    // A rewritten key moves to the end; a deleted one goes.
    json_config_write_int(config, "Mode", 3);
    json_config_delete(config, "volume");
    EXPECT_EQ(json_config_free(config), JsonConfigStatusOk);
    EXPECT_EQ(read_host_file(host("settings.json")),
        "{\n\t\"enabled\":\ttrue,\n\t\"name\":\t\"desk \\\"box\\\"\",\n\t\"Mode\":\t3\n}");
    teko_string_free(name);
}

TEST_F(JsonConfigTest, WrongTypesAndNumberViews) {
    // The values are chosen for their conversion to int32_t: fractions are dropped towards zero,
    // so 12.9 gives 12 and -3.7 gives -3, and 1e20 is held at INT_MAX.
    ASSERT_TRUE(write_host_file(host("t.json"), R"({"time": 12.9, "big": 1e20, "neg": -3.7, "text": "x", "flag": 1})"));
    JsonConfig* config = json_config_alloc();
    ASSERT_EQ(json_config_open(config, "/ext/t.json"), JsonConfigStatusOk);
    int32_t value = 0;
    EXPECT_EQ(json_config_read_int(config, "time", &value, nullptr), JsonConfigStatusOk);
    EXPECT_EQ(value, 12);
    EXPECT_EQ(json_config_read_int(config, "big", &value, nullptr), JsonConfigStatusOk);
    EXPECT_EQ(value, INT_MAX);
    EXPECT_EQ(json_config_read_int(config, "neg", &value, nullptr), JsonConfigStatusOk);
    EXPECT_EQ(value, -3);
    const int32_t fallback = 7;
    // A value of the wrong type counts as missing, so the default is returned and stored in its
    // place.
    EXPECT_EQ(json_config_read_int(config, "text", &value, &fallback), JsonConfigStatusMissing);
    EXPECT_EQ(value, 7);
    bool flag = true;
    // The number 1 is not accepted as a bool. With no default the output variable keeps its value
    // and the stored entry stays.
    EXPECT_EQ(json_config_read_bool(config, "flag", &flag, nullptr), JsonConfigStatusMissing);
    EXPECT_TRUE(flag);
    EXPECT_EQ(json_config_free(config), JsonConfigStatusOk);
    // Reading "time" as an integer left its fraction in the file. "text" moved to the end because
    // the default 7 replaced it, while "flag" kept its place.
    EXPECT_EQ(read_host_file(host("t.json")),
        "{\n\t\"time\":\t12.9,\n\t\"big\":\t1e+20,\n\t\"neg\":\t-3.7,\n\t\"flag\":\t1,\n\t\"text\":\t7\n}");
}

TEST_F(JsonConfigTest, AFileOnlyReadIsNotRewritten) {
    // The odd spacing and the text after the object would be lost in a rewrite, so they show
    // whether the file was touched.
    const std::string text = "{ \"a\" : 1 }   trailing";
    ASSERT_TRUE(write_host_file(host("r.json"), text));
    int32_t value = 0;
    EXPECT_EQ(json_config_read_single_int("/ext/r.json", "a", &value, nullptr), JsonConfigStatusOk);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(read_host_file(host("r.json")), text);
}

TEST_F(JsonConfigTest, DamagedFilesStartOver) {
    // Covers a cut object, roots that are not objects, bytes that are not JSON and long runs of
    // nested brackets.
    const std::string cases[] = {"{\"a\": 1", "[1, 2]", "42", "\xFF\xFE", std::string(200, '[') + std::string(200, ']'),
        "{\"a\": " + std::string(40, '{') + std::string(40, '}') + "}"};
    for(const std::string& text : cases) {
        ASSERT_TRUE(write_host_file(host("d.json"), text));
        int32_t value = 0;
        const int32_t fallback = 5;
        EXPECT_EQ(json_config_read_single_int("/ext/d.json", "a", &value, &fallback), JsonConfigStatusMissing)
            << text.substr(0, 20);
        EXPECT_EQ(value, 5);
        // Unlike a file that cannot be read, a damaged one is replaced, and the default becomes
        // its sole content.
        EXPECT_EQ(read_host_file(host("d.json")), "{\n\t\"a\":\t5\n}");
    }
}

TEST_F(JsonConfigTest, OversizedFileIsLeftAlone) {
    // The quotes, key and braces add 9 characters, so the file is just over the limit.
    const std::string text = "{\"a\": \"" + std::string(kJsonConfigFileSizeMax, 'x') + "\"}";
    ASSERT_TRUE(write_host_file(host("big.json"), text));
    JsonConfig* config = json_config_alloc();
    EXPECT_EQ(json_config_open(config, "/ext/big.json"), JsonConfigStatusError);
    int32_t value = 0;
    const int32_t fallback = 3;
    // The config still answers after the failed open: it is empty in memory, so the key is missing
    // and the default is given.
    EXPECT_EQ(json_config_read_int(config, "b", &value, &fallback), JsonConfigStatusMissing);
    EXPECT_EQ(value, 3);
    json_config_write_int(config, "b", 4);
    // The write could not keep the file's other keys: refused, and the file stays.
    EXPECT_EQ(json_config_free(config), JsonConfigStatusError);
    EXPECT_EQ(read_host_file(host("big.json")), text);
    // The single-value write has to refuse in the same way, as it would otherwise replace the file
    // with this one key.
    EXPECT_EQ(json_config_write_single_int("/ext/big.json", "b", 4), JsonConfigStatusError);
    EXPECT_EQ(read_host_file(host("big.json")), text);
}

TEST_F(JsonConfigTest, ABrokenOffRewriteIsTakenOver) {
    // The rewrite got as far as the complete new text beside a cut file.
    ASSERT_TRUE(write_host_file(host("s.json"), "{\n\t\"a\":\t1,\n\t\"b\""));
    ASSERT_TRUE(write_host_file(host("s.json.tmp"), "{\n\t\"a\":\t2\n}"));
    int32_t value = 0;
    EXPECT_EQ(json_config_read_single_int("/ext/s.json", "a", &value, nullptr), JsonConfigStatusOk);
    // The value 2 exists only in the temporary file, which proves that the takeover happened.
    EXPECT_EQ(value, 2);
    EXPECT_EQ(read_host_file(host("s.json")), "{\n\t\"a\":\t2\n}");
    EXPECT_FALSE(host_path_exists(host("s.json.tmp")));
    // Or the old file was already removed.
    card_test::remove_host_tree(host("s.json"));
    ASSERT_TRUE(write_host_file(host("s.json.tmp"), "{\n\t\"a\":\t3\n}"));
    EXPECT_EQ(json_config_read_single_int("/ext/s.json", "a", &value, nullptr), JsonConfigStatusOk);
    EXPECT_EQ(value, 3);
    // A cut new text beside a good file: the good file counts.
    ASSERT_TRUE(write_host_file(host("s.json.tmp"), "{\n\t\"a\":"));
    EXPECT_EQ(json_config_read_single_int("/ext/s.json", "a", &value, nullptr), JsonConfigStatusOk);
    EXPECT_EQ(value, 3);
}

TEST_F(JsonConfigTest, AFailedWriteKeepsTheOldFile) {
    ASSERT_TRUE(write_host_file(host("w.json"), "{\n\t\"a\":\t1\n}"));
    // The fault is set on the temporary file, as the new text is written there first; the old file
    // must not be touched until that has succeeded. Faults use the volume path "1:/", not "/ext/".
    host_card_set_file_fault("1:/w.json.tmp", HostCardFaultWrite);
    EXPECT_EQ(json_config_write_single_int("/ext/w.json", "a", 2), JsonConfigStatusError);
    host_card_clear_faults();
    EXPECT_EQ(read_host_file(host("w.json")), "{\n\t\"a\":\t1\n}");
    int32_t value = 0;
    EXPECT_EQ(json_config_read_single_int("/ext/w.json", "a", &value, nullptr), JsonConfigStatusOk);
    EXPECT_EQ(value, 1);
}

TEST_F(JsonConfigTest, UnreadableFileGivesTheDefault) {
    ASSERT_TRUE(write_host_file(host("u.json"), "{\"s\": \"stored\"}"));
    host_card_set_file_fault("1:/u.json", HostCardFaultRead);
    TekoString* text = teko_string_alloc();
    // The file exists but cannot be read, so the status is Error rather than Missing. The default
    // is handed out but must not be saved, or a passing card fault would wipe the stored settings.
    EXPECT_EQ(json_config_read_single_str("/ext/u.json", "s", text, "default"), JsonConfigStatusError);
    EXPECT_STREQ(teko_string_get_cstr(text), "default");
    host_card_clear_faults();
    host_card_set_present(false);
    float number = 0;
    const float fallback = 1.5f;
    // With the card removed the outcome is the same: Error, and the fallback in the output.
    EXPECT_EQ(json_config_read_single_number("/ext/u.json", "n", &number, &fallback), JsonConfigStatusError);
    EXPECT_FLOAT_EQ(number, 1.5f);
    host_card_set_present(true);
    EXPECT_EQ(read_host_file(host("u.json")), "{\"s\": \"stored\"}");
    // Once the card answers again the stored value is back, as neither failed read changed the
    // file.
    EXPECT_EQ(json_config_read_single_str("/ext/u.json", "s", text, "default"), JsonConfigStatusOk);
    EXPECT_STREQ(teko_string_get_cstr(text), "stored");
    teko_string_free(text);
}

TEST_F(JsonConfigTest, PrivateDataOfTheApplication) {
    // Run as an application, "/data" leads to that application's own folder under apps_data on the
    // card.
    run_as("dova_timer", [] {
        EXPECT_EQ(json_config_write_single_str("/data/settings.json", "mode", "interval"), JsonConfigStatusOk);
        // The second call loads the file and saves it again with both keys, so "mode" must
        // survive. 0.5 is exact in binary and prints short, unlike 0.37.
        EXPECT_EQ(json_config_write_single_number("/data/settings.json", "ratio", 0.5f), JsonConfigStatusOk);
    });
    EXPECT_EQ(read_host_file(board_.volume(1, "apps_data/dova_timer/settings.json")),
        "{\n\t\"mode\":\t\"interval\",\n\t\"ratio\":\t0.5\n}");
}

}  // namespace
