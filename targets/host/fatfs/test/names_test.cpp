/*
 * Checks how paths are split and names are compared, without a card or any host files. A table
 * runs parse_path over accepted and refused spellings, and separate tests cover the length limit,
 * case handling, host names and fault keys. The last test feeds it random bytes and puts each
 * accepted component through host_name_visible, so the parser and the host filter are held to the
 * same rules.
 */
#include "names.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using fatfs::FatPath;
using fatfs::parse_path;

// drive and components count only when result is FR_OK; rows that expect an error fill them with 0
// and an empty list.
struct PathCase {
    const char* path;
    FatResult result;
    uint8_t drive;
    std::vector<std::string> components;
};

class ParsePathTest : public testing::TestWithParam<PathCase> {};

TEST_P(ParsePathTest, Parses) {
    const PathCase& c = GetParam();
    FatPath parsed;
    ASSERT_EQ(parse_path(c.path, &parsed), c.result) << c.path;
    // parse_path may have stored a drive or some components before it failed, so its output is not
    // compared after an error.
    if(c.result != FR_OK) return;
    EXPECT_EQ(parsed.drive, c.drive) << c.path;
    EXPECT_EQ(parsed.components, c.components) << c.path;
}

// The escaped bytes test UTF-8: two-byte and four-byte characters pass, while a cut-off sequence
// (C3), an overlong form (C0 AF) and a surrogate (ED A0 80, which is U+D800) are refused. "1:/a:b"
// is a name error, not a drive error, because its first colon already ends a valid drive prefix.
INSTANTIATE_TEST_SUITE_P(Cases, ParsePathTest,
    testing::Values(
        PathCase{"1:/", FR_OK, 1, {}},
        PathCase{"0:", FR_OK, 0, {}},
        PathCase{"", FR_OK, 0, {}},
        PathCase{"/a/b", FR_OK, 0, {"a", "b"}},
        PathCase{"1://a//b/", FR_OK, 1, {"a", "b"}},
        PathCase{"1:\\a\\b", FR_OK, 1, {"a", "b"}},
        PathCase{"1:/a.txt.", FR_OK, 1, {"a.txt"}},
        PathCase{"1:/name . .", FR_OK, 1, {"name"}},
        PathCase{"1:/ lead", FR_OK, 1, {" lead"}},
        PathCase{"1:/.hidden", FR_OK, 1, {".hidden"}},
        PathCase{"1:/caf\xC3\xA9", FR_OK, 1, {"caf\xC3\xA9"}},
        PathCase{"1:/\xF0\x9F\x98\x80", FR_OK, 1, {"\xF0\x9F\x98\x80"}},
        PathCase{"1:/..", FR_INVALID_NAME, 0, {}},
        PathCase{"1:/a/../b", FR_INVALID_NAME, 0, {}},
        PathCase{"1:/.", FR_INVALID_NAME, 0, {}},
        PathCase{"1:/a/ . ", FR_INVALID_NAME, 0, {}},
        PathCase{"1:/a*b", FR_INVALID_NAME, 0, {}},
        PathCase{"1:/a?b", FR_INVALID_NAME, 0, {}},
        PathCase{"1:/a\"b", FR_INVALID_NAME, 0, {}},
        PathCase{"1:/a<b", FR_INVALID_NAME, 0, {}},
        PathCase{"1:/a>b", FR_INVALID_NAME, 0, {}},
        PathCase{"1:/a|b", FR_INVALID_NAME, 0, {}},
        PathCase{"1:/a:b", FR_INVALID_NAME, 0, {}},
        PathCase{"1:/a\x7F", FR_INVALID_NAME, 0, {}},
        PathCase{"1:/a\x01", FR_INVALID_NAME, 0, {}},
        PathCase{"1:/a\nb", FR_INVALID_NAME, 0, {}},
        PathCase{"1:/bad\xC3", FR_INVALID_NAME, 0, {}},
        PathCase{"1:/over\xC0\xAF", FR_INVALID_NAME, 0, {}},
        PathCase{"1:/sur\xED\xA0\x80", FR_INVALID_NAME, 0, {}},
        PathCase{"2:/a", FR_INVALID_DRIVE, 0, {}},
        PathCase{"12:/a", FR_INVALID_DRIVE, 0, {}},
        PathCase{":/a", FR_INVALID_DRIVE, 0, {}},
        PathCase{"x:/a", FR_INVALID_DRIVE, 0, {}}));

TEST(ParsePath, NameLengthLimit) {
    FatPath parsed;
    // An ASCII letter is one byte and one UTF-16 unit, so both limits are met exactly at 255 and
    // passed at 256.
    EXPECT_EQ(parse_path(("1:/" + std::string(255, 'a')).c_str(), &parsed), FR_OK);
    EXPECT_EQ(parse_path(("1:/" + std::string(256, 'a')).c_str(), &parsed), FR_INVALID_NAME);
    // Trailing dots do not count.
    EXPECT_EQ(parse_path(("1:/" + std::string(255, 'a') + "...").c_str(), &parsed), FR_OK);
    EXPECT_EQ(parse_path(nullptr, &parsed), FR_INVALID_NAME);
}

TEST(Names, CaseFoldIsAsciiOnly) {
    EXPECT_TRUE(fatfs::names_equal("Hello.TXT", "hello.txt"));
    EXPECT_FALSE(fatfs::names_equal("hello", "hello2"));
    // These are the small and capital forms of one accented letter. Folding leaves their bytes
    // alone, so they count as different names.
    EXPECT_FALSE(fatfs::names_equal("\xC3\xA9", "\xC3\x89"));
    // Plain byte order would put "B" before "a"; folding first gives alphabetical order.
    EXPECT_TRUE(fatfs::name_less("a", "B"));
    EXPECT_TRUE(fatfs::name_less("B", "c"));
    // Equal after folding, so the byte values decide: 0x41 comes before 0x61.
    EXPECT_TRUE(fatfs::name_less("A", "a"));
}

TEST(Names, HostNamesAFatVolumeCannotShow) {
    EXPECT_TRUE(fatfs::host_name_visible("ok.txt"));
    // parse_path trims trailing dots and spaces, so no path could ask for such an entry by its
    // full name.
    EXPECT_FALSE(fatfs::host_name_visible("trailing."));
    EXPECT_FALSE(fatfs::host_name_visible("trailing "));
    EXPECT_FALSE(fatfs::host_name_visible("a:b"));
    EXPECT_FALSE(fatfs::host_name_visible(".."));
}

TEST(Names, FaultKeyIsLowerCaseCardPath) {
    FatPath parsed;
    // The double slash and the trailing dot are gone before the key is built, so different
    // spellings of one path share a key.
    ASSERT_EQ(parse_path("1://Dir/File.BIN.", &parsed), FR_OK);
    EXPECT_EQ(fatfs::fault_key(parsed), "1:/dir/file.bin");
}

// Random paths: parsing never fails in another way than the two name errors, and every
// accepted component is one a FAT volume can hold.
TEST(ParsePathFuzz, RandomInput) {
    std::mt19937 random(20240611);
    // "0123" is a separate literal because a hex escape takes every hex digit that follows, and
    // "\xFF0123" would be read as one character.
    const std::string alphabet = std::string("ab./\\: *?\"<>|\x7F\x01\n") + "\xC3\xA9\xF0\x9F\xFF" + "0123";
    for(int round = 0; round < 20000; round++) {
        std::string path;
        const size_t length = random() % 40;
        for(size_t i = 0; i < length; i++) {
            // One byte in four is drawn from 1 to 255. Zero is left out because it would end the C
            // string early.
            path.push_back(random() % 4 == 0 ? static_cast<char>(1 + random() % 255) : alphabet[random() % alphabet.size()]);
        }
        FatPath parsed;
        const FatResult result = parse_path(path.c_str(), &parsed);
        ASSERT_TRUE(result == FR_OK || result == FR_INVALID_NAME || result == FR_INVALID_DRIVE) << path;
        if(result != FR_OK) continue;
        ASSERT_LT(parsed.drive, kFatVolumeCount);
        for(const std::string& component : parsed.components) {
            // Cleaning must be complete after one pass: a component that still had something to
            // trim would fail here.
            ASSERT_TRUE(fatfs::host_name_visible(component)) << path;
            ASSERT_EQ(component.find_first_of("/\\"), std::string::npos) << path;
        }
    }
}

}  // namespace
