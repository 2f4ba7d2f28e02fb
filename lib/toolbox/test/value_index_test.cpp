/*
 * Checks that value_index_string returns the index of the first exact match, and 0 when nothing
 * matches, so a result of 0 alone does not tell a match on the first entry from no match.
 */
#include <toolbox/value_index.h>

#include <gtest/gtest.h>

namespace {

TEST(ValueIndexTest, FindsFirstExactMatch) {
    // The null entry must be stepped over to reach "low", which appears twice; index 2 wins over
    // 4.
    const char* const values[] = {"off", nullptr, "low", "high", "low"};
    EXPECT_EQ(value_index_string("off", values, 5), 0u);
    EXPECT_EQ(value_index_string("low", values, 5), 2u);
    EXPECT_EQ(value_index_string("high", values, 5), 3u);
}

TEST(ValueIndexTest, NoMatchGivesZero) {
    const char* const values[] = {"off", "low"};
    EXPECT_EQ(value_index_string("LOW", values, 2), 0u);
    EXPECT_EQ(value_index_string("lo", values, 2), 0u);
    EXPECT_EQ(value_index_string("", values, 2), 0u);
    EXPECT_EQ(value_index_string("low", values, 1), 0u); // outside the given count
    // With a count of 0 the table itself may be null.
    EXPECT_EQ(value_index_string("off", nullptr, 0), 0u);
}

} // namespace
