/*
 * Sends three properties through one context and checks the lines its callback gathered in a
 * vector. The separator and the last flag are changed between calls, which shows that both are
 * read from the context on each call.
 */
#include <toolbox/property_value.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Line {
    std::string key;
    std::string value;
    bool last;
};

void collect(const char* key, const char* value, bool last, void* context) {
    // Copies the texts into the Line, so they can still be compared after the context's strings
    // are freed.
    static_cast<std::vector<Line>*>(context)->push_back({key, value, last});
}

TEST(PropertyValue, KeysAndValues) {
    std::vector<Line> lines;
    PropertyValueContext ctx = {teko_string_alloc(), teko_string_alloc(), collect, '_', false, &lines};
    // The count 3 splits the variable arguments: three key parts come first, then 1 and 4 for the
    // format.
    property_value_out(&ctx, "%d.%d", 3, "firmware", "api", "version", 1, 4);
    ctx.last = true;
    ctx.sep = '.';
    // With a null format the argument after the key parts is taken as the value text itself.
    property_value_out(&ctx, nullptr, 2, "hardware", "name", "Dova");
    property_value_out(&ctx, "%s", 0, "value only");
    teko_string_free(ctx.key);
    teko_string_free(ctx.value);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].key, "firmware_api_version");
    EXPECT_EQ(lines[0].value, "1.4");
    EXPECT_FALSE(lines[0].last);
    EXPECT_EQ(lines[1].key, "hardware.name");
    EXPECT_EQ(lines[1].value, "Dova");
    EXPECT_TRUE(lines[1].last);
    EXPECT_EQ(lines[2].key, "");
    EXPECT_EQ(lines[2].value, "value only");
}

}  // namespace
