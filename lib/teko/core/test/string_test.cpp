/*
 * Checks the string calls, most of which edit the string in place, by comparing the text after
 * each step, so later expectations in a test build on earlier ones. StringPtr frees the strings
 * under test. The last test follows the standard print functions to the calling thread's output
 * callback.
 */
#include "teko/core/string.h"
#include "teko_hal/host_board.h"
#include "teko_test/test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Owns the string for one scope, so it is freed even when an expectation fails. Calls under test
// may change s but must not free it.
struct StringPtr {
    TekoString* s;
    explicit StringPtr(const char* text)
        : s(teko_string_alloc_set_str(text)) {
    }
    ~StringPtr() {
        teko_string_free(s);
    }
    std::string text() const {
        return teko_string_get_cstr(s);
    }
};

}  // namespace

TEST(String, LeftRightMid) {
    StringPtr s("hello world");
    teko_string_left(s.s, 100);
    EXPECT_EQ(s.text(), "hello world");  // beyond the size: unchanged
    teko_string_left(s.s, 5);
    EXPECT_EQ(s.text(), "hello");
    // The number is a start index, not a length: dropping the first 2 characters of "hello" leaves
    // "llo".
    teko_string_right(s.s, 2);
    EXPECT_EQ(s.text(), "llo");
    teko_string_right(s.s, 10);
    EXPECT_EQ(s.text(), "");  // beyond the size: empty
    EXPECT_TRUE(teko_string_empty(s.s));
    teko_string_set_str(s.s, "abcdef");
    // Start index 1 and length 3 pick "bcd" out of "abcdef".
    teko_string_mid(s.s, 1, 3);
    EXPECT_EQ(s.text(), "bcd");
}

TEST(String, Search) {
    StringPtr s("a/b/c.txt");
    EXPECT_EQ(teko_string_search_str(s.s, "/", 0), 1u);
    // The last argument is where the search starts: from index 2 the slash at 1 is skipped and the
    // one at 3 is found.
    EXPECT_EQ(teko_string_search_str(s.s, "/", 2), 3u);
    EXPECT_EQ(teko_string_search_str(s.s, "zz", 0), TEKO_STRING_FAILURE);
    EXPECT_EQ(teko_string_search_char(s.s, '.', 0), 5u);
    EXPECT_EQ(teko_string_search_rchar(s.s, '/', 0), 3u);
    EXPECT_EQ(teko_string_search_rchar(s.s, 'q', 0), TEKO_STRING_FAILURE);
    EXPECT_TRUE(teko_string_start_with_str(s.s, "a/"));
    EXPECT_TRUE(teko_string_end_with_str(s.s, ".txt"));
    EXPECT_FALSE(teko_string_end_with_str(s.s, ".bin"));
}

TEST(String, TrimReplaceUpper) {
    StringPtr s("  ab \r\n");
    teko_string_trim(s.s, " \r\n\t");
    EXPECT_EQ(s.text(), "ab");
    teko_string_set_str(s.s, "x-y-z");
    // Starting at index 2 passes over the dash at 1, so the one at 3 is replaced and its index
    // returned.
    EXPECT_EQ(teko_string_replace_str(s.s, "-", "+", 2), 3u);
    EXPECT_EQ(s.text(), "x-y+z");
    EXPECT_EQ(teko_string_replace_str(s.s, "#", "+", 0), TEKO_STRING_FAILURE);
    // One character gives way to two, so the string grows and the rest moves up.
    teko_string_replace_at(s.s, 0, 1, "XY");
    EXPECT_EQ(s.text(), "XY-y+z");
    teko_string_to_upper_in_place(s.s);
    EXPECT_EQ(s.text(), "XY-Y+Z");
}

TEST(String, FormatCompareAndMove) {
    StringPtr s("");
    EXPECT_EQ(teko_string_printf(s.s, "%s=%03d", "n", 7), 5);
    EXPECT_EQ(s.text(), "n=007");
    teko_string_cat_printf(s.s, " %zu", static_cast<size_t>(12));
    EXPECT_EQ(s.text(), "n=007 12");
    teko_string_push_back(s.s, '!');
    // "n=007 12" has 8 characters, so the pushed one makes 9 and sits at index 8.
    EXPECT_EQ(teko_string_size(s.s), 9u);
    EXPECT_EQ(teko_string_get_char(s.s, 8), '!');
    EXPECT_LT(teko_string_cmp_str(s.s, "z"), 0);
    EXPECT_EQ(teko_string_cmpi_str(s.s, "N=007 12!"), 0);
    TekoString* moved = teko_string_alloc_printf("%d", 99);
    teko_string_move(s.s, moved);  // frees `moved`
    EXPECT_EQ(s.text(), "99");
    StringPtr a("same");
    StringPtr b("same");
    EXPECT_TRUE(teko_string_equal(a.s, b.s));
    EXPECT_EQ(teko_string_hash(a.s), teko_string_hash(b.s));
    TekoString* part = teko_string_alloc();
    // A length past the end is cut to what is there, and a start past the end gives an empty
    // string; neither is an error.
    teko_string_set_n(part, a.s, 1, 100);
    EXPECT_STREQ(teko_string_get_cstr(part), "ame");
    teko_string_set_n(part, a.s, 10, 2);
    EXPECT_STREQ(teko_string_get_cstr(part), "");
    teko_string_free(part);
}

TEST(String, Utf8Length) {
    StringPtr s("a\xC3\xA9");  // 'a' and a two-byte sequence
    // Three bytes, but two characters: the continuation byte is not counted.
    EXPECT_EQ(teko_string_utf8_length(s.s), 2u);
    teko_string_set_str(s.s, "\x80");  // a lone continuation byte
    EXPECT_EQ(teko_string_utf8_length(s.s), TEKO_STRING_FAILURE);
    teko_string_set_str(s.s, "\xE2\x96");  // cut short
    EXPECT_EQ(teko_string_utf8_length(s.s), TEKO_STRING_FAILURE);
    teko_string_set_str(s.s, "\xE2\x96\xB9\xE2\x88\x9E");  // two three-byte characters
    EXPECT_EQ(teko_string_utf8_length(s.s), 2u);
}

TEST(StringDeathTest, IndexOutOfRange) {
    // In a string of size 2 the last valid index is 1, so index 2 already halts. The search below
    // starts at 3, past the end as well.
    EXPECT_EXIT(teko_string_get_char(teko_string_alloc_set_str("ab"), 2), testing::ExitedWithCode(kHostExitHalted),
        "teko_check failed");
    EXPECT_EXIT(teko_string_search_char(teko_string_alloc_set_str("ab"), 'a', 3),
        testing::ExitedWithCode(kHostExitHalted), "teko_check failed");
}

TEST(Print, PutsAndPrintfGoToTheThreadsStdout) {
    struct Capture {
        std::string text;
    } capture;
    // The text is compared after the thread has ended, when buffered output is out too. puts adds
    // its own line feed, hence "x\n".
    teko_test::run_on_thread([&] {
        teko_thread_set_stdout_callback([](const char* data, size_t size, void* context, TekoThread*) {
            static_cast<Capture*>(context)->text.append(data, size);
        }, &capture);
        puts("x");
        printf("%d-%s", 5, "y");
        putchar('\n');
        return 0;
    });
    EXPECT_EQ(capture.text, "x\n5-y\n");
}
