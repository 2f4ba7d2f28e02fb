// Snapshot JSON form both ways, the number conversions and the validity rules.

#include "dova_timer/dova_timer_snapshot.h"

#include "snapshot_compare.h"

#include "teko/core/memmgr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Has the 36 characters that the reader demands, with both digits and lower-case hex letters.
constexpr const char* kCardId = "0a1b2c3d-4e5f-6789-abcd-ef0123456789";

// Copies the text and frees the buffer at once, since the caller owns what the serializer returns.
std::string serialize(const DovaTimerSnapshot& snapshot) {
    char* text = dova_timer_snapshot_serialize(&snapshot);
    std::string result(text);
    memmgr_free(text);
    return result;
}

// A valid paused record that the serializing, range and round-trip tests share. Clearing it first
// means that only the fields set here differ from zero.
DovaTimerSnapshot interval_snapshot() {
    DovaTimerSnapshot snapshot{};
    snapshot.type = DovaTimerSnapshotTypeInterval;
    snapshot.timestamp_ms = 1765780000123ull;
    std::strcpy(snapshot.interval.common.card_id, kCardId);
    snapshot.interval.common.is_paused = true;
    // The order is index, total time, time left: the fourth interval counted from zero, 300000 ms
    // long with 60000 ms to go. The total equals the rest time on the next line.
    snapshot.interval.state = {3, 300000, 60000};
    snapshot.interval.settings = {1500000, 300000, 4, true};
    return snapshot;
}

// A complete INTERVAL text with one value replaced; `field` names the JSON text to substitute.
std::string interval_text(const std::string& cycles = "4", const std::string& left = "60000",
    const std::string& total = "300000", const std::string& work = "1500000") {
    // The arguments go in as raw JSON, so a test can pass "-1" or a number too big for the field.
    // Time left comes before the total in the parameters but after it in the text. Unlike
    // interval_snapshot(), the timer is running here.
    return std::string("{\"snapshot\":{\"type\":\"INTERVAL\",\"card_id\":\"") + kCardId +
           "\",\"is_paused\":false,\"current_interval\":3,\"current_interval_time_total_ms\":" + total +
           ",\"current_interval_time_left_ms\":" + left +
           ",\"interval_settings\":{\"type\":\"INTERVAL\","
           "\"interval_work_ms\":" +
           work + ",\"interval_rest_ms\":300000,\"interval_work_cycles_count\":" + cycles +
           ",\"is_autostart_enabled\":true}},\"snapshot_timestamp_ms\":1765780000000}";
}

// The time left is raw JSON, while the card id is placed between quotes. The timestamp is 5, since
// these tests look only at the other fields.
std::string simple_text(const std::string& left, const std::string& card_id = kCardId) {
    return "{\"snapshot\":{\"type\":\"SIMPLE\",\"card_id\":\"" + card_id +
           "\",\"is_paused\":false,\"time_left_ms\":" + left + "},\"snapshot_timestamp_ms\":5}";
}

// Whole strings are compared, so a changed key order or an added space fails, even though the
// reader itself would accept both.
TEST(DovaTimerSnapshot, SerializesEachTypeWithoutWhitespaceInKeyOrder) {
    DovaTimerSnapshot not_started{};
    not_started.type = DovaTimerSnapshotTypeNotStarted;
    not_started.timestamp_ms = 42;
    EXPECT_EQ(serialize(not_started), "{\"snapshot\":{\"type\":\"NOT_STARTED\"},\"snapshot_timestamp_ms\":42}");

    DovaTimerSnapshot infinite{};
    infinite.type = DovaTimerSnapshotTypeInfinite;
    infinite.timestamp_ms = 1765780000123ull;
    std::strcpy(infinite.infinite.common.card_id, DOVA_TIMER_SNAPSHOT_LOCAL_CARD_ID);
    EXPECT_EQ(serialize(infinite), "{\"snapshot\":{\"type\":\"INFINITE\",\"card_id\":\"00000000-0000-0000-0000-"
                                   "000000000000\",\"is_paused\":false},\"snapshot_timestamp_ms\":1765780000123}");

    DovaTimerSnapshot simple{};
    simple.type = DovaTimerSnapshotTypeSimple;
    simple.timestamp_ms = 7;
    std::strcpy(simple.simple.common.card_id, kCardId);
    simple.simple.common.is_paused = true;
    // The largest 32-bit value must print as plain digits, with no sign or exponent.
    simple.simple.time_left_ms = 4294967295u;
    EXPECT_EQ(serialize(simple), std::string("{\"snapshot\":{\"type\":\"SIMPLE\",\"card_id\":\"") + kCardId +
                                     "\",\"is_paused\":true,\"time_left_ms\":4294967295},\"snapshot_timestamp_ms\":7}");

    // The type name appears twice, once for the snapshot and once inside the interval settings.
    EXPECT_EQ(serialize(interval_snapshot()),
        std::string("{\"snapshot\":{\"type\":\"INTERVAL\",\"card_id\":\"") + kCardId +
            "\",\"is_paused\":true,\"current_interval\":3,\"current_interval_time_total_ms\":300000,"
            "\"current_interval_time_left_ms\":60000,\"interval_settings\":{\"type\":\"INTERVAL\","
            "\"interval_work_ms\":1500000,\"interval_rest_ms\":300000,\"interval_work_cycles_count\":4,"
            "\"is_autostart_enabled\":true}},\"snapshot_timestamp_ms\":1765780000123}");
}

TEST(DovaTimerSnapshotDeathTest, SerializingAnUnknownTypeStops) {
    DovaTimerSnapshot snapshot{};
    // The value 4 is one past the four known types, so there is no name to write. The empty
    // pattern accepts any message before the stop.
    snapshot.type = static_cast<DovaTimerSnapshotType>(4);
    EXPECT_DEATH(dova_timer_snapshot_serialize(&snapshot), "");
}

// This type needs neither a card id nor a pause flag: the type and the timestamp are enough both
// to read it and to pass the validity check.
TEST(DovaTimerSnapshot, NotStartedReadsAndIsValid) {
    DovaTimerSnapshot snapshot;
    ASSERT_TRUE(dova_timer_snapshot_deserialize(
        &snapshot, "{\"snapshot\":{\"type\":\"NOT_STARTED\"},\"snapshot_timestamp_ms\":1765780000000}"));
    EXPECT_EQ(snapshot.type, DovaTimerSnapshotTypeNotStarted);
    EXPECT_EQ(snapshot.timestamp_ms, 1765780000000ull);
    EXPECT_TRUE(dova_timer_snapshot_is_valid(&snapshot));
}

TEST(DovaTimerSnapshot, ReadsAnyWhitespaceKeyOrderAndKeyCase) {
    DovaTimerSnapshot snapshot;
    // Only the keys ignore letter case. The type comes after fields that depend on it, so the
    // reader cannot rely on meeting it first.
    ASSERT_TRUE(dova_timer_snapshot_deserialize(&snapshot,
        " \n{ \"Snapshot_Timestamp_MS\" : 9 ,\n\t\"SNAPSHOT\" : { \"time_left_ms\" : 1000 , \"Is_Paused\" : true ,"
        " \"Type\" : \"SIMPLE\" , \"card_id\" : \"0a1b2c3d-4e5f-6789-abcd-ef0123456789\" } }\n"));
    EXPECT_EQ(snapshot.type, DovaTimerSnapshotTypeSimple);
    EXPECT_EQ(snapshot.timestamp_ms, 9u);
    EXPECT_TRUE(snapshot.simple.common.is_paused);
    EXPECT_EQ(snapshot.simple.time_left_ms, 1000u);
    EXPECT_STREQ(snapshot.simple.common.card_id, kCardId);
}

TEST(DovaTimerSnapshot, TypeNamesAreComparedExactly) {
    DovaTimerSnapshot snapshot;
    // Type names get no leniency: other case, a trailing space, an empty name or a longer name are
    // all refused, unlike the mode names in the settings file.
    for(const char* type : {"simple", "Simple", "SIMPLE ", "", "NOT STARTED", "INTERVALS"}) {
        const std::string text = std::string("{\"snapshot\":{\"type\":\"") + type + "\"},\"snapshot_timestamp_ms\":1}";
        EXPECT_FALSE(dova_timer_snapshot_deserialize(&snapshot, text.c_str())) << type;
    }
}

TEST(DovaTimerSnapshot, InterpretsTheIntervalExample) {
    DovaTimerSnapshot snapshot;
    ASSERT_TRUE(dova_timer_snapshot_deserialize(&snapshot, interval_text().c_str()));
    EXPECT_EQ(snapshot.type, DovaTimerSnapshotTypeInterval);
    EXPECT_EQ(snapshot.interval.state.index, 3u);
    EXPECT_EQ(snapshot.interval.state.time_total_ms, 300000u);
    EXPECT_EQ(snapshot.interval.state.time_left_ms, 60000u);
    EXPECT_EQ(snapshot.interval.settings.work_time_ms, 1500000u);
    EXPECT_EQ(snapshot.interval.settings.rest_time_ms, 300000u);
    EXPECT_EQ(snapshot.interval.settings.cycles_count, 4u);
    EXPECT_TRUE(snapshot.interval.settings.is_autostart_enabled);
    EXPECT_FALSE(snapshot.interval.common.is_paused);
    EXPECT_TRUE(dova_timer_snapshot_is_valid(&snapshot));
}

TEST(DovaTimerSnapshot, CardIdMustBeThirtySixBytesToRead) {
    DovaTimerSnapshot snapshot;
    const std::string id(kCardId);
    // Reading checks the length only, so 35 and 37 characters fail. With "g" in front the length
    // is still 36, so the text reads, and the validity check is what turns it down.
    EXPECT_FALSE(dova_timer_snapshot_deserialize(&snapshot, simple_text("1", id.substr(0, 35)).c_str()));
    EXPECT_FALSE(dova_timer_snapshot_deserialize(&snapshot, simple_text("1", id + "0").c_str()));
    ASSERT_TRUE(dova_timer_snapshot_deserialize(&snapshot, simple_text("1", "g" + id.substr(1)).c_str()));
    EXPECT_FALSE(dova_timer_snapshot_is_valid(&snapshot));
}

TEST(DovaTimerSnapshot, MissingTimestampMakesTheTextUnreadable) {
    DovaTimerSnapshot snapshot;
    EXPECT_FALSE(dova_timer_snapshot_deserialize(&snapshot, "{\"snapshot\":{\"type\":\"NOT_STARTED\"}}"));
    std::string text = interval_text();
    // The replacement runs to the end of the text, so it has to bring the closing brace itself.
    // The timestamp becomes a string, which is refused just like a missing one.
    text.replace(text.find("\"snapshot_timestamp_ms\""), std::string::npos, "\"snapshot_timestamp_ms\":\"1\"}");
    EXPECT_FALSE(dova_timer_snapshot_deserialize(&snapshot, text.c_str()));
}

TEST(DovaTimerSnapshot, NumbersAreTruncatedAndSaturated) {
    struct Case {
        const char* json;
        uint32_t expected;
    };
    // Negative numbers become 0, fractions are cut off, and anything above 4294967295 stays at
    // that maximum. Reading still succeeds in each case. The last value is beyond the range of a
    // double and ends at the maximum too.
    const Case cases[] = {
        {"-5", 0},
        {"-0.5", 0},
        {"-1e300", 0},
        {"0", 0},
        {"1.99", 1},
        {"86400000", 86400000},
        {"4294967295", 4294967295u},
        {"4294967295.9", 4294967295u},
        {"4294967296", 4294967295u},
        {"1e300", 4294967295u},
        {"1e999", 4294967295u},
    };
    for(const Case& c : cases) {
        DovaTimerSnapshot snapshot;
        ASSERT_TRUE(dova_timer_snapshot_deserialize(&snapshot, simple_text(c.json).c_str())) << c.json;
        EXPECT_EQ(snapshot.simple.time_left_ms, c.expected) << c.json;
    }
    struct TimestampCase {
        const char* json;
        uint64_t expected;
    };
    // The same rules apply with a 64-bit limit: 18446744073709551616 is 2^64, one more than fits.
    // Present-day millisecond timestamps are far below 2^53, so a double holds their whole part
    // exactly.
    const TimestampCase timestamps[] = {
        {"-1", 0},
        {"1765780000123", 1765780000123ull},
        {"1765780000123.7", 1765780000123ull},
        {"18446744073709551616", UINT64_MAX},
        {"1e30", UINT64_MAX},
    };
    for(const TimestampCase& c : timestamps) {
        DovaTimerSnapshot snapshot;
        const std::string text =
            std::string("{\"snapshot\":{\"type\":\"NOT_STARTED\"},\"snapshot_timestamp_ms\":") + c.json + "}";
        ASSERT_TRUE(dova_timer_snapshot_deserialize(&snapshot, text.c_str())) << c.json;
        EXPECT_EQ(snapshot.timestamp_ms, c.expected) << c.json;
    }
}

TEST(DovaTimerSnapshot, SimpleTimeLeftLimitIsOneDay) {
    DovaTimerSnapshot snapshot;
    // One day is 24 * 60 * 60 * 1000 = 86400000 ms, and the limit itself is allowed.
    ASSERT_TRUE(dova_timer_snapshot_deserialize(&snapshot, simple_text("86400000").c_str()));
    EXPECT_TRUE(dova_timer_snapshot_is_valid(&snapshot));
    // One millisecond more still reads. Ranges are left to the validity check, so a caller that
    // needs a usable record has to call both.
    ASSERT_TRUE(dova_timer_snapshot_deserialize(&snapshot, simple_text("86400001").c_str()));
    EXPECT_FALSE(dova_timer_snapshot_is_valid(&snapshot));
    // The reader turns -5 into 0 before the validity check sees it, and 0 is in range.
    ASSERT_TRUE(dova_timer_snapshot_deserialize(&snapshot, simple_text("-5").c_str()));
    EXPECT_EQ(snapshot.simple.time_left_ms, 0u);
    EXPECT_TRUE(dova_timer_snapshot_is_valid(&snapshot));
}

TEST(DovaTimerSnapshot, IntervalRanges) {
    struct Case {
        // The texts are built at run time, so the case owns its string; a plain pointer would
        // outlive the temporary it came from.
        std::string text;
        bool valid;
    };
    // Cycles may be 2 to 35. Time left may equal the total but not exceed it, and may not pass
    // 28800000 ms, which is 8 hours, even under a larger total. Work time runs from 300000 ms, 5
    // minutes, to 8 hours. A work time of -1 reads as 0 and so falls below the minimum.
    const Case cases[] = {
        {interval_text("1"), false},
        {interval_text("2"), true},
        {interval_text("35"), true},
        {interval_text("36"), false},
        {interval_text("4", "300001", "300000"), false},
        {interval_text("4", "300000", "300000"), true},
        {interval_text("4", "28800000", "4294967295"), true},
        {interval_text("4", "28800001", "4294967295"), false},
        {interval_text("4", "60000", "300000", "299999"), false},
        {interval_text("4", "60000", "300000", "300000"), true},
        {interval_text("4", "60000", "300000", "28800000"), true},
        {interval_text("4", "60000", "300000", "28800001"), false},
        {interval_text("4", "60000", "300000", "-1"), false},
    };
    for(const Case& c : cases) {
        DovaTimerSnapshot snapshot;
        // Even the invalid cases must read, so the result below comes from the range check and not
        // from a parse error.
        ASSERT_TRUE(dova_timer_snapshot_deserialize(&snapshot, c.text.c_str())) << c.text;
        EXPECT_EQ(dova_timer_snapshot_is_valid(&snapshot), c.valid) << c.text;
    }
    // interval_text() has no parameter for the index or the rest time, so these limits are tried
    // on the record directly.
    DovaTimerSnapshot snapshot = interval_snapshot();
    // The largest index is 68 although this record has 4 cycles, so the limit does not follow the
    // record's own cycle count. It matches the longest run: 35 work intervals with 34 rests
    // between them make 69, numbered 0 to 68.
    snapshot.interval.state.index = 68;
    EXPECT_TRUE(dova_timer_snapshot_is_valid(&snapshot));
    snapshot.interval.state.index = 69;
    EXPECT_FALSE(dova_timer_snapshot_is_valid(&snapshot));
    // A valid index is restored, so the rest time, 1 ms over 8 hours, is the only reason left to
    // fail.
    snapshot.interval.state.index = 3;
    snapshot.interval.settings.rest_time_ms = 28800001;
    EXPECT_FALSE(dova_timer_snapshot_is_valid(&snapshot));
}

TEST(DovaTimerSnapshot, RejectsWrongTypesAndMissingKeys) {
    const std::string good = interval_text();
    struct Edit {
        const char* from;
        const char* to;
    };
    // Each edit spoils one member of a good text. The card id edit puts 7 in its place and moves
    // the old string to an unknown key, so the text stays well-formed. The last edit opens an
    // array that is not closed, which breaks the JSON itself.
    const Edit edits[] = {
        {"\"is_paused\":false", "\"is_paused\":0"},
        {"\"is_paused\":false", "\"is_paused\":\"false\""},
        {"\"is_paused\":false", "\"is_paused\":null"},
        {"\"is_paused\":false,", ""},
        {"\"current_interval\":3", "\"current_interval\":\"3\""},
        {"\"current_interval\":3,", ""},
        {"\"current_interval_time_left_ms\":60000", "\"current_interval_time_left_ms\":[60000]"},
        {"\"interval_work_cycles_count\":4", "\"interval_work_cycles_count\":true"},
        {"\"is_autostart_enabled\":true", "\"is_autostart_enabled\":1"},
        {"\"interval_rest_ms\":300000,", ""},
        {"\"card_id\":\"", "\"card_id\":7,\"x\":\""},
        {"{\"snapshot\":{", "{\"snapshot\":[{"},
    };
    for(const Edit& edit : edits) {
        std::string text = good;
        // Only the first match is replaced, and it has to exist. The closing quote in the key
        // keeps "current_interval" from matching the longer names that begin with it.
        text.replace(text.find(edit.from), std::strlen(edit.from), edit.to);
        DovaTimerSnapshot snapshot;
        EXPECT_FALSE(dova_timer_snapshot_deserialize(&snapshot, text.c_str())) << text;
    }
    // The settings' own "type" is not read.
    std::string text = good;
    // The search includes the work time key to find the inner type and not the snapshot's own,
    // which comes first. The 19 characters replaced are {"type":"INTERVAL", with its brace and
    // comma.
    text.replace(text.find("{\"type\":\"INTERVAL\",\"interval_work_ms\""), 19, "{\"type\":5,");
    DovaTimerSnapshot snapshot;
    EXPECT_TRUE(dova_timer_snapshot_deserialize(&snapshot, text.c_str())) << text;
}

TEST(DovaTimerSnapshot, MalformedTextIsRejected) {
    // Some of these are not JSON at all, such as the last one, which lacks a comma between its
    // members. Others parse but have the wrong shape: a root that is not an object, a null or
    // empty snapshot, or a number as the type.
    const char* texts[] = {
        "",
        "   ",
        "{",
        "null",
        "[]",
        "42",
        "\"snapshot\"",
        "{\"snapshot\":null,\"snapshot_timestamp_ms\":1}",
        "{\"snapshot\":{},\"snapshot_timestamp_ms\":1}",
        "{\"snapshot\":{\"type\":3},\"snapshot_timestamp_ms\":1}",
        "{\"snapshot\":{\"type\":\"NOT_STARTED\"},\"snapshot_timestamp_ms\":1",
        "{\"snapshot\":{\"type\":\"NOT_STARTED\"}\"snapshot_timestamp_ms\":1}",
    };
    for(const char* text : texts) {
        DovaTimerSnapshot snapshot;
        EXPECT_FALSE(dova_timer_snapshot_deserialize(&snapshot, text)) << text;
    }
}

// The JSON library's plain parse stops after the value and ignores what follows.
TEST(DovaTimerSnapshot, TextAfterTheObjectIsIgnored) {
    DovaTimerSnapshot snapshot;
    EXPECT_TRUE(dova_timer_snapshot_deserialize(
        &snapshot, "{\"snapshot\":{\"type\":\"NOT_STARTED\"},\"snapshot_timestamp_ms\":3} trailing"));
    EXPECT_EQ(snapshot.timestamp_ms, 3u);
}

TEST(DovaTimerSnapshot, RoundTripGivesTheSameRecord) {
    // One record for each type, cleared first so that unset flags are false and card ids end in
    // zero bytes.
    DovaTimerSnapshot snapshots[4] = {};
    snapshots[0].type = DovaTimerSnapshotTypeNotStarted;
    snapshots[0].timestamp_ms = 1;
    snapshots[1].type = DovaTimerSnapshotTypeInfinite;
    snapshots[1].timestamp_ms = 1765780000999ull;
    // Mixed letter case is valid and must come back unchanged, because the comparison of card ids
    // is exact.
    std::strcpy(snapshots[1].infinite.common.card_id, "FFFFFFFF-ffff-AAAA-aaaa-0123456789ab");
    snapshots[1].infinite.common.is_paused = true;
    snapshots[2].type = DovaTimerSnapshotTypeSimple;
    snapshots[2].timestamp_ms = 999999999999999ull; // the most digits the number printer keeps
    std::strcpy(snapshots[2].simple.common.card_id, kCardId);
    snapshots[2].simple.time_left_ms = 86400000;
    snapshots[3] = interval_snapshot();
    for(const DovaTimerSnapshot& original : snapshots) {
        // Only valid records go through, so a failure further down points to the writing or
        // reading, not to the data.
        ASSERT_TRUE(dova_timer_snapshot_is_valid(&original));
        const std::string text = serialize(original);
        DovaTimerSnapshot copy;
        ASSERT_TRUE(dova_timer_snapshot_deserialize(&copy, text.c_str())) << text;
        // The records are compared and not the texts, so a field lost on the way out cannot go
        // unnoticed.
        EXPECT_TRUE(snapshot_equal(original, copy)) << text;
    }
}

TEST(DovaTimerSnapshot, CardIdRule) {
    struct Case {
        const char* id;
        bool valid;
    };
    // Hyphens belong at positions 8, 13, 18 and 23, counted from 0, with hex digits of either case
    // elsewhere. Only the first 36 characters count, so trailing text passes here although the
    // reader refuses a longer id. A shorter id fails at its terminator.
    const Case cases[] = {
        {"00000000-0000-0000-0000-000000000000", true},
        {"abcdefAB-CDEF-0123-4567-89abcdef0123", true},
        {"00000000-0000-0000-0000-000000000000trailing", true},
        {"00000000-0000-0000-0000-00000000000", false},
        {"", false},
        {"000000000-000-0000-0000-000000000000", false},
        {"00000000-0000-0000-0000-00000000000g", false},
        {"00000000-0000-0000-0000-0000000000-0", false},
        {"00000000_0000-0000-0000-000000000000", false},
        {"{0000000-0000-0000-0000-000000000000", false},
    };
    for(const Case& c : cases)
        EXPECT_EQ(dova_timer_snapshot_is_valid_card_id(c.id), c.valid) << c.id;
}

TEST(DovaTimerSnapshot, TypeOutsideTheFourIsNeverValid) {
    DovaTimerSnapshot snapshot{};
    // The rest of the record is zero, and the type alone is enough to make it invalid.
    snapshot.type = DovaTimerSnapshotTypeMax;
    EXPECT_FALSE(dova_timer_snapshot_is_valid(&snapshot));
}

} // namespace
