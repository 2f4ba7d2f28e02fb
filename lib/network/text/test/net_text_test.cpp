// Glob matching, URL decoding, path checks and Base64.

#include <network/net_text.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

TEST(NetMatch, Table) {
    struct Case {
        const char* str;
        const char* pattern;
        bool match;
    };
    const Case cases[] = {
        {"GET", "GET", true},
        {"GET", "*", true},
        {"POST", "GET", false},
        {"GET", "get", false},  // case-sensitive
        {"", "*", true},
        {"", "#", true},
        {"", "", true},
        {"a", "", false},
        {"", "a", false},
        {"", "?", false},
        {"abc", "a?c", true},
        {"ac", "a?c", false},
        {"a/c", "a?c", true},  // "?" takes a slash too
        {"/api/version", "*/version", true},
        {"/version", "*/version", true},
        {"x/version", "*/version", true},
        {"version", "*/version", false},
        {"/api/versions", "*/version", false},
        {"/api/v/x", "*/x", true},  // the star resumes past slashes: the test is on the failing character
        {"a/b", "*b", false},       // ... which here is the slash itself
        {"a/b", "#b", true},
        {"/a/", "/*", false},       // a trailing star does not take a slash
        {"/a/", "/#", true},
        {"/a/b", "/*/b", true},
        {"/a/b/c", "/*/c", true},
        {"/a/b/c", "/#/c", true},
        {"abcabd", "*abd", true},
        {"aaa", "a*a", true},
        {"ab", "a*b*", true},
        {"ab", "**b", true},
        // Wildcard characters in the string are plain characters and end in a result.
        {"/*", "*/version", false},
        {"\xb8#", "#'", false},
        {"a*b", "a*b", true},
        {"*", "*", true},
        {"#/x", "#", true},
    };
    for(const auto& c : cases) {
        EXPECT_EQ(net_match(c.str, c.pattern), c.match) << "'" << c.str << "' ~ '" << c.pattern << "'";
    }
}

TEST(NetUrlDecode, Table) {
    struct Case {
        const char* src;
        bool form;
        size_t dst_len;
        long result;
        const char* out;
    };
    // dst_len counts the terminator: "abcd" into 4 bytes is too long and leaves "abc", while "abc"
    // just fits. After a bad escape the text decoded so far remains, as with "ab%4", which leaves
    // "ab".
    const Case cases[] = {
        {"abc", true, 16, 3, "abc"},
        {"a+b", true, 16, 3, "a b"},
        {"a+b", false, 16, 3, "a+b"},
        {"%41%62%2f%2F", true, 16, 4, "Ab//"},
        {"%", true, 16, kNetUrlDecodeInvalid, ""},
        {"ab%4", true, 16, kNetUrlDecodeInvalid, "ab"},
        {"%zz", true, 16, kNetUrlDecodeInvalid, ""},
        {"", true, 1, 0, ""},
        {"abcd", true, 4, kNetUrlDecodeTooLong, "abc"},
        {"abc", true, 4, 3, "abc"},
        {"%41%42%43%44", true, 3, kNetUrlDecodeTooLong, "AB"},
    };
    for(const auto& c : cases) {
        char buf[16];
        // Filling the buffer with 'X' makes the string comparison depend on the terminator that
        // net_url_decode writes, not on a zero that happened to be there.
        memset(buf, 'X', sizeof(buf));
        EXPECT_EQ(net_url_decode(c.src, buf, c.dst_len, c.form), c.result) << c.src;
        EXPECT_STREQ(buf, c.out) << c.src;
    }
    // A null dst is allowed when its length is 0, but then not even the terminator fits.
    EXPECT_EQ(net_url_decode("a", nullptr, 0, true), kNetUrlDecodeTooLong);
}

TEST(NetPathIsSane, Table) {
    struct Case {
        std::string_view path;
        bool sane;
    };
    // Dots inside or at the end of a component are fine, as in "c..d" and "e.."; only a leading
    // ".." is refused. The last path needs its explicit length of 16, since a plain literal would
    // end at the NUL.
    const Case cases[] = {
        {"/index.html", true},
        {"/a/b/c", true},
        {"", true},
        {"/a.b/c..d/e..", true},
        {"/.hidden", true},
        {"/./x", true},
        {"..", false},
        {"../x", false},
        {"/..", false},
        {"/a/../b", false},
        {"/a\\..\\b", false},
        {"/..foo", false},  // any component that starts with ".."
        {"a/..", false},
        {std::string_view("/index.html\0.png", 16), false},  // a decoded "%00" would cut the name short
    };
    for(const auto& c : cases) EXPECT_EQ(net_path_is_sane(c.path), c.sane) << c.path;
}

TEST(NetBase64, KnownVectors) {
    // One, two and three bytes per group cover both padding forms and none. The last entry has
    // bytes above 0x7F, which must be read as unsigned: 0xFFFEFD splits into 63, 63, 59 and 61,
    // giving "//79".
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xff\xfe\xfd", "//79"},
    };
    for(const auto& [plain, encoded] : vectors) {
        char buf[32];
        EXPECT_EQ(net_base64_encode(plain, strlen(plain), buf, sizeof(buf)), strlen(encoded));
        EXPECT_STREQ(buf, encoded);
        char back[32];
        const long n = net_base64_decode(encoded, back, sizeof(back));
        // Stops the test on a mismatch, because a result of -1 cast to size_t below would ask for
        // an enormous string.
        ASSERT_EQ(n, static_cast<long>(strlen(plain))) << encoded;
        EXPECT_EQ(std::string(back, static_cast<size_t>(n)), plain);
    }
}

TEST(NetBase64, EncodeNeedsRoom) {
    char buf[4];
    // Four bytes need two groups, 8 characters, so nothing fits and the result is 0.
    EXPECT_EQ(net_base64_encode("abcd", 4, buf, sizeof(buf)), 0u);
    char exact[4];
    EXPECT_EQ(net_base64_encode("abc", 3, exact, sizeof(exact)), 4u);  // no room for the terminator
    EXPECT_EQ(std::string(exact, 4), "YWJj");
}

TEST(NetBase64, DecodeRejects) {
    char buf[16];
    // "Zg=" and "Zg===" break the rule that padded text has a multiple of four characters. "Z",
    // "Zm9v!" and "Zm 9v" leave one character over after full groups. "=Zg=" and "Zg==Zg==" have
    // valid lengths, but a "=" remains among the data and is not in the alphabet.
    for(const char* bad : {"Zg=", "Z", "Zm9v!", "Zg===", "=Zg=", "Zm 9v", "Zg==Zg=="}) {
        EXPECT_EQ(net_base64_decode(bad, buf, sizeof(buf)), -1) << bad;
    }
    // The text holds six bytes, and the sixth finds no room.
    EXPECT_EQ(net_base64_decode("Zm9vYmFy", buf, 5), -1);  // too small
    EXPECT_EQ(net_base64_decode("Zm9v", buf, sizeof(buf)), 3);
    EXPECT_EQ(net_base64_decode("Zg", buf, sizeof(buf)), 1);  // unpadded
}

// Fixed-seed random input: round trips hold, and decoders never write past their buffers.
TEST(NetTextFuzz, RandomInput) {
    std::mt19937 rng(12345);
    for(int round = 0; round < 20000; round++) {
        const size_t len = rng() % 64;
        std::string data(len, '\0');
        for(auto& ch : data) ch = static_cast<char>(rng());
        // The longest input is 63 bytes, which encodes to 84 characters, so the buffer always has
        // room for the terminator too.
        char enc[128];
        const size_t n = net_base64_encode(data.data(), data.size(), enc, sizeof(enc));
        ASSERT_EQ(n, net_base64_encoded_len(len));
        // The extra byte keeps the vector from being empty when len is 0.
        std::vector<char> dec(len + 1);
        ASSERT_EQ(net_base64_decode(std::string_view(enc, n), dec.data(), dec.size()), static_cast<long>(len));
        ASSERT_EQ(std::string(dec.data(), len), data);

        // Random text through the decoders and the matcher: results stay in range.
        std::string text(len, '\0');
        // Mostly characters with a special meaning to one of the functions, so short texts often
        // hit escapes, wildcards, dots and padding. The modulus leaves out the literal's
        // terminator.
        const char alphabet[] = "%+/.*#?aA0=\\";
        for(auto& ch : text) ch = alphabet[rng() % (sizeof(alphabet) - 1)];
        char small[8];
        const long r = net_url_decode(text, small, sizeof(small), true);
        // Success means at most 7 characters, because the eighth byte is the terminator's.
        ASSERT_TRUE(r == kNetUrlDecodeInvalid || r == kNetUrlDecodeTooLong || (r >= 0 && r < 8));
        ASSERT_LT(strlen(small), sizeof(small));
        char b64[8];
        const long d = net_base64_decode(text, b64, sizeof(b64));
        // Decoded Base64 has no terminator, so here all 8 bytes may be used.
        ASSERT_LE(d, 8);
        // The results are not checked: the point is that both calls return for such input. The
        // pattern is the first half of the text itself, so wildcards turn up on both sides.
        net_match(text, std::string_view(text).substr(0, len / 2));
        net_path_is_sane(text);
    }
}

} // namespace
