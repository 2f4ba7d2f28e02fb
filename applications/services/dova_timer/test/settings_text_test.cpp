// The timer settings file's JSON form: the printed text and what the reader accepts.

#include "dova_timer/dova_timer_settings.h"

#include "teko/core/memmgr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The printed buffer belongs to the caller, so it is copied into a string and released here, and
// the tests can compare freely without freeing anything on a failed check.
std::string print(const DovaTimerSettings& settings) {
    char* text = dova_timer_settings_print(&settings);
    std::string result(text);
    memmgr_free(text);
    return result;
}

// Gives a complete simple-mode file with one member changed. The value is raw JSON, so a string
// brings its own quotes: with("time", "-5") turns "time":25 into "time":-5. A null value removes
// the member, and a null key leaves the text as it is.
std::string with(const char* key, const char* value) {
    std::string text = "{\"version\":0,\"timer\":{\"mode\":\"simple\",\"time\":25,\"work_time\":30,\"rest_time\":10,"
                       "\"cycle_count\":4,\"enable_autostart\":true,\"enable_demo_mode\":false}}";
    if(key) {
        const std::string quoted = std::string("\"") + key + "\":";
        // The opening quote is part of the search, so "time" does not match inside "work_time" or
        // "rest_time". The key has to be present in the text above.
        const size_t start = text.find(quoted);
        // The first comma or closing brace ends a plain value. For "timer" that point comes right
        // after the mode, so the other timer keys move up to the top level beside the replacement.
        const size_t end = text.find_first_of(",}", start + quoted.size());
        text.replace(start, end - start, value ? quoted + value : std::string());
        // What stands at start after the removal tells which comma to drop. Removing "mode" leaves
        // its own comma there; removing "enable_demo_mode", the last member, leaves a brace, so
        // the comma before it goes instead.
        if(!value) {
            // Drop the key's comma as well.
            if(text[start] == ',')
                text.erase(start, 1);
            else
                text.erase(start - 1, 1);
        }
    }
    return text;
}

// The record is cleared first, so a field that the reader does not set shows up as zero rather
// than as a leftover value.
bool parse(const std::string& text, DovaTimerSettings* settings) {
    *settings = DovaTimerSettings{};
    return dova_timer_settings_parse_text(settings, text.c_str());
}

TEST(DovaTimerSettingsText, DefaultsPrintInTheIndentedForm) {
    const DovaTimerSettings settings{dova_timer_config_default};
    // The exact layout counts here: one tab for each level, a tab after each colon and no newline
    // at the end.
    EXPECT_EQ(print(settings), "{\n"
                               "\t\"version\":\t0,\n"
                               "\t\"timer\":\t{\n"
                               "\t\t\"mode\":\t\"interval\",\n"
                               "\t\t\"time\":\t20,\n"
                               "\t\t\"work_time\":\t20,\n"
                               "\t\t\"rest_time\":\t5,\n"
                               "\t\t\"cycle_count\":\t3,\n"
                               "\t\t\"enable_autostart\":\tfalse,\n"
                               "\t\t\"enable_demo_mode\":\tfalse\n"
                               "\t}\n"
                               "}");
}

TEST(DovaTimerSettingsText, Defaults) {
    const DovaTimerConfig& config = dova_timer_config_default;
    EXPECT_EQ(config.mode, DovaTimerModeInterval);
    EXPECT_EQ(config.time_mn, 20u);
    EXPECT_EQ(config.work_time_mn, 20u);
    EXPECT_EQ(config.rest_time_mn, 5u);
    EXPECT_EQ(config.cycle_count, 3u);
    EXPECT_TRUE(config.enable_intervals);
    EXPECT_FALSE(config.enable_autostart);
    EXPECT_FALSE(config.enable_demo_mode);
}

TEST(DovaTimerSettingsText, PrintedTextReadsBack) {
    DovaTimerSettings settings{};
    // The values follow the field order. The first of the three flags is enable_intervals, set to
    // false here while the other two are true, so a swapped flag would be noticed.
    settings.timer_config = {DovaTimerModeInfinite, 1440, 480, 5, 35, false, true, true};
    const std::string text = print(settings);
    // This flag is left out of the file, so the checks below do not expect it to come back.
    EXPECT_EQ(text.find("enable_intervals"), std::string::npos);
    DovaTimerSettings read;
    ASSERT_TRUE(parse(text, &read));
    EXPECT_EQ(read.timer_config.mode, DovaTimerModeInfinite);
    EXPECT_EQ(read.timer_config.time_mn, 1440u);
    EXPECT_EQ(read.timer_config.work_time_mn, 480u);
    EXPECT_EQ(read.timer_config.rest_time_mn, 5u);
    EXPECT_EQ(read.timer_config.cycle_count, 35u);
    EXPECT_TRUE(read.timer_config.enable_autostart);
    EXPECT_TRUE(read.timer_config.enable_demo_mode);
}

TEST(DovaTimerSettingsText, ReadsOtherKeyOrderExtraKeysAndKeyCase) {
    DovaTimerSettings settings;
    // Unknown members are skipped whatever their type, keys match in any letter case, and the
    // fraction of 12.9 is cut off, not rounded.
    ASSERT_TRUE(parse("  {\"extra\":[1,2],\"Timer\":{\"enable_demo_mode\":true,\"CYCLE_COUNT\":2,\"rest_time\":5,"
                      "\"work_time\":25,\"time\":12.9,\"mode\":\"INTERVAL\",\"enable_autostart\":false,\"x\":{}},"
                      "\"VERSION\":0}\n",
        &settings));
    EXPECT_EQ(settings.timer_config.mode, DovaTimerModeInterval);
    EXPECT_EQ(settings.timer_config.time_mn, 12u);
    EXPECT_EQ(settings.timer_config.work_time_mn, 25u);
    EXPECT_EQ(settings.timer_config.cycle_count, 2u);
    EXPECT_TRUE(settings.timer_config.enable_demo_mode);
}

TEST(DovaTimerSettingsText, ModeNamesIgnoreCase) {
    struct Case {
        const char* json;
        DovaTimerMode mode;
    };
    const Case cases[] = {
        {"\"infinite\"", DovaTimerModeInfinite},
        {"\"Simple\"", DovaTimerModeSimple},
        {"\"INTERVAL\"", DovaTimerModeInterval},
    };
    for(const Case& c : cases) {
        DovaTimerSettings settings;
        ASSERT_TRUE(parse(with("mode", c.json), &settings)) << c.json;
        EXPECT_EQ(settings.timer_config.mode, c.mode);
    }
}

// Every one of these makes the whole file unusable, so the service falls back to the defaults.
TEST(DovaTimerSettingsText, RejectedFiles) {
    struct Case {
        const char* key;
        const char* value; // null: the key is missing
    };
    // Lengths are in minutes and must fit 32 bits as milliseconds: 71583 * 60000 = 4294980000,
    // which is above 4294967295. The value -0.5e3 is -500, so it still counts as negative after
    // truncation.
    const Case cases[] = {
        {"mode", "\"off\""},
        {"mode", "\"intervals\""},
        {"mode", "2"},
        {"mode", nullptr},
        {"version", "1"},
        {"version", "\"0\""},
        {"version", nullptr},
        {"time", "\"20\""},
        {"time", nullptr},
        {"work_time", "null"},
        {"rest_time", "[5]"},
        {"cycle_count", "true"},
        {"enable_autostart", "1"},
        {"enable_autostart", "\"true\""},
        {"enable_demo_mode", nullptr},
        // Negative counts would turn into huge unsigned ones: a run that never ends.
        {"cycle_count", "-1"},
        {"time", "-5"},
        {"work_time", "-0.5e3"},
        {"rest_time", "-2147483649"},
        // Lengths whose milliseconds do not fit 32 bits.
        {"time", "71583"},
        {"work_time", "1e12"},
        {"rest_time", "4294967296"},
        {"timer", "[]"},
        {"timer", nullptr},
    };
    for(const Case& c : cases) {
        DovaTimerSettings settings;
        EXPECT_FALSE(parse(with(c.key, c.value), &settings)) << with(c.key, c.value);
    }
    // These fail as a whole: broken JSON, a root that is not an object, or an object whose timer
    // part is missing or empty.
    for(const char* text : {"", "{", "[]", "null", "{\"version\":0}", "{\"version\":0,\"timer\":{}}", "\xff\xfe"}) {
        DovaTimerSettings settings;
        EXPECT_FALSE(parse(text, &settings)) << text;
    }
}

TEST(DovaTimerSettingsText, AcceptedEdgeValues) {
    struct Case {
        const char* key;
        const char* value;
    };
    // The other side of the limits: 71582 * 60000 = 4294920000 still fits 32 bits. A cycle count
    // is not turned into milliseconds, so it may go up to the signed maximum. Version 0.7 passes
    // because it truncates to 0.
    const Case cases[] = {
        {"time", "71582"},
        {"time", "0"},
        {"time", "-0.9"}, // truncates to 0
        {"cycle_count", "0"},
        {"cycle_count", "2147483647"},
        {"cycle_count", "1e300"}, // saturates to the signed 32-bit maximum
        {"version", "0.7"},
    };
    for(const Case& c : cases) {
        DovaTimerSettings settings;
        EXPECT_TRUE(parse(with(c.key, c.value), &settings)) << with(c.key, c.value);
    }
    // The loop shows only that the text is accepted; this second read checks the number that gets
    // stored.
    DovaTimerSettings settings;
    ASSERT_TRUE(parse(with("cycle_count", "1e300"), &settings));
    EXPECT_EQ(settings.timer_config.cycle_count, 2147483647u);
}

TEST(DovaTimerSettingsTextDeathTest, PrintingAnUnknownModeStops) {
    DovaTimerSettings settings{dova_timer_config_default};
    // The value 3 lies past the three modes and has no name to print. The empty pattern below
    // accepts any message, so only the stop itself is checked.
    settings.timer_config.mode = static_cast<DovaTimerMode>(3);
    EXPECT_DEATH(dova_timer_settings_print(&settings), "");
}

} // namespace
