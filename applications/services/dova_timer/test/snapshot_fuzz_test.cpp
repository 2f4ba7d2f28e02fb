// Fixed-seed fuzzing of the snapshot reader: mutated snapshot texts and random bytes never crash
// it, and whatever it accepts writes back to a text that reads as the same record.

#include "dova_timer/dova_timer_snapshot.h"

#include "snapshot_compare.h"

#include "teko/core/memmgr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// The generator's output is fixed by the C++ standard, and the code takes plain remainders instead
// of library distributions, so a failing input comes back on each run.
constexpr uint32_t kSeed = 20261215;
constexpr int kIterations = 30000;
// This is 10^15, the smallest number with 16 digits. Anything below it fits the 15 digits that the
// printer keeps.
constexpr uint64_t kExactTimestampLimit = 1000000000000000ull;

// One well-formed text for each snapshot type. Starting from these keeps many mutants close enough
// to valid to get past the parser.
const char* const kSeeds[] = {
    "{\"snapshot\":{\"type\":\"NOT_STARTED\"},\"snapshot_timestamp_ms\":1765780000000}",
    "{\"snapshot\":{\"type\":\"INFINITE\",\"card_id\":\"00000000-0000-0000-0000-000000000000\",\"is_paused\":false},"
    "\"snapshot_timestamp_ms\":1765780000123}",
    "{\"snapshot\":{\"type\":\"SIMPLE\",\"card_id\":\"0a1b2c3d-4e5f-6789-abcd-ef0123456789\",\"is_paused\":true,"
    "\"time_left_ms\":1200000},\"snapshot_timestamp_ms\":1765780000123}",
    "{\"snapshot\":{\"type\":\"INTERVAL\",\"card_id\":\"0a1b2c3d-4e5f-6789-abcd-ef0123456789\",\"is_paused\":false,"
    "\"current_interval\":3,\"current_interval_time_total_ms\":300000,\"current_interval_time_left_ms\":60000,"
    "\"interval_settings\":{\"type\":\"INTERVAL\",\"interval_work_ms\":1500000,\"interval_rest_ms\":300000,"
    "\"interval_work_cycles_count\":4,\"is_autostart_enabled\":true}},\"snapshot_timestamp_ms\":1765780000000}",
};

// The tokens aim at edges: structure characters, an escaped zero character, a surrogate pair,
// 1e400 beyond the range of a double, 2^32, 2^64, and bytes that are and are not valid UTF-8.
const char* const kTokens[] = {"{", "}", "[", "]", ":", ",", "\"", "\\", "\\u0000", "\\ud83d\\ude00", "-", "1e400",
    "-0", "4294967296", "18446744073709551616", "null", "true", "false", "\"type\"", "\"SIMPLE\"", "\"INTERVAL\"",
    "0.5", " ", "\n", "\xff", "\xc3\xa9"};

// Applies one to four edits, each to the result of the one before, so later edits can hit text
// that earlier ones inserted.
std::string mutate(std::string text, std::mt19937& random) {
    const int edits = 1 + static_cast<int>(random() % 4);
    for(int e = 0; e < edits; e++) {
        // Earlier edits may have emptied the text; position 0 then avoids a remainder by zero and
        // is still legal for insert, erase and substr.
        const size_t position = text.empty() ? 0 : random() % text.size();
        switch(random() % 5) {
        case 0: // flip a byte
            // The new byte can be zero, which ends the text early for the reader because it
            // receives a C string.
            if(!text.empty()) text[position] = static_cast<char>(random() % 256);
            break;
        case 1: // insert a token
            text.insert(position, kTokens[random() % std::size(kTokens)]);
            break;
        case 2: // delete a span
            text.erase(position, random() % 12);
            break;
        case 3: { // duplicate a span
            const std::string span = text.substr(position, random() % 24);
            // The span was copied before this insertion, and the added 1 lets it also land at the
            // very end.
            text.insert(random() % (text.size() + 1), span);
            break;
        }
        default: // change a digit
            for(size_t i = position; i < text.size(); i++) {
                if(text[i] >= '0' && text[i] <= '9') {
                    text[i] = static_cast<char>('0' + random() % 10);
                    break;
                }
            }
            break;
        }
    }
    return text;
}

std::string serialize(const DovaTimerSnapshot& snapshot) {
    char* text = dova_timer_snapshot_serialize(&snapshot);
    std::string result(text);
    memmgr_free(text);
    return result;
}

// True when the reader accepted the input.
bool check_round_trip(const std::string& input) {
    DovaTimerSnapshot snapshot;
    if(!dova_timer_snapshot_deserialize(&snapshot, input.c_str())) return false;
    // Accepted does not mean valid: the validity check after this line is called only to show that
    // it copes with whatever the reader lets through, so its answer is dropped.
    EXPECT_LT(snapshot.type, DovaTimerSnapshotTypeMax);
    (void)dova_timer_snapshot_is_valid(&snapshot);
    const std::string text = serialize(snapshot);
    DovaTimerSnapshot again;
    EXPECT_TRUE(dova_timer_snapshot_deserialize(&again, text.c_str())) << input << "\n" << text;
    // The number printer keeps 15 significant digits: larger timestamps come back rounded, and
    // from then on stay as they are.
    if(snapshot.timestamp_ms >= kExactTimestampLimit) {
        // The rounded timestamp must print the same a second time. The original one is then put
        // back, so the comparison below still covers the other fields.
        EXPECT_EQ(serialize(again), text);
        again.timestamp_ms = snapshot.timestamp_ms;
    }
    EXPECT_TRUE(snapshot_equal(snapshot, again)) << input << "\n" << text;
    return true;
}

TEST(DovaTimerSnapshotFuzz, MutatedSnapshots) {
    std::mt19937 random(kSeed);
    int accepted = 0;
    // The loop stops at the first failure, so the report shows one bad input instead of thousands.
    for(int i = 0; i < kIterations && !HasFailure(); i++) {
        accepted += check_round_trip(mutate(kSeeds[random() % std::size(kSeeds)], random));
    }
    // The mutations must reach the accepting paths too, not only the parser's errors.
    EXPECT_GT(accepted, kIterations / 20);
}

TEST(DovaTimerSnapshotFuzz, RandomBytes) {
    std::mt19937 random(kSeed + 1);
    for(int i = 0; i < kIterations && !HasFailure(); i++) {
        // Lengths run from 0 to 199, and the bytes below from 1 to 255. Without zero bytes the
        // reader sees the whole input.
        std::string input(random() % 200, '\0');
        for(char& c : input)
            c = static_cast<char>(1 + random() % 255);
        EXPECT_FALSE(check_round_trip(input));
    }
}

TEST(DovaTimerSnapshotFuzz, DeepNestingIsRefused) {
    // The 5000 brackets are never closed, so the text is malformed in any case. What matters is
    // that the reader returns false instead of running out of stack.
    std::string input = "{\"snapshot\":";
    for(int i = 0; i < 5000; i++)
        input += "[";
    DovaTimerSnapshot snapshot;
    EXPECT_FALSE(dova_timer_snapshot_deserialize(&snapshot, input.c_str()));
}

} // namespace
