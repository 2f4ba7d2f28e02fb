// Argument helpers: words, quoted words, numbers, hexadecimal bytes, the usage line and the
// Ctrl+C check.

#include "cli/cli_args.h"

#include "teko_test/test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Owns the input and the output word of one case and frees both at the end of the scope. Use it in
// place, because a copy would free the same strings again.
struct Args {
    explicit Args(const char* text)
        : args(teko_string_alloc_set_str(text))
        , word(teko_string_alloc()) {
    }
    ~Args() {
        teko_string_free(args);
        teko_string_free(word);
    }
    std::string rest() const {
        return teko_string_get_cstr(args);
    }
    std::string first() const {
        return teko_string_get_cstr(word);
    }
    TekoString* args;
    TekoString* word;
};

// "storage" ends at the space after 7 characters; "single" has no space, so its whole length of 6
// counts.
TEST(CliArgs, FirstWordLength) {
    Args a("storage list /ext");
    EXPECT_EQ(args_get_first_word_length(a.args), 7u);
    Args b("single");
    EXPECT_EQ(args_get_first_word_length(b.args), 6u);
}

TEST(CliArgs, ReadStringAndTrim) {
    struct Case {
        const char* text;
        bool ok;
        const char* word;
        const char* rest;
    };
    // Trimming touches only the ends of the remainder, so the two spaces in "/ext  x" survive. The
    // row of pure white space keeps its text, which shows that a failed read consumes nothing.
    const Case cases[] = {
        {"list /ext", true, "list", "/ext"},
        {"list   /ext  x \r\n", true, "list", "/ext  x"},
        {"  lead", true, "lead", ""},
        {"one", true, "one", ""},
        {"", false, "", ""},
        {" \t\r\n", false, "", " \t\r\n"},
    };
    for(const Case& c : cases) {
        Args a(c.text);
        EXPECT_EQ(args_read_string_and_trim(a.args, a.word), c.ok) << c.text;
        EXPECT_EQ(a.first(), c.word) << c.text;
        EXPECT_EQ(a.rest(), c.rest) << c.text;
    }
}

TEST(CliArgs, ReadProbablyQuotedString) {
    struct Case {
        const char* text;
        bool ok;
        const char* word;
        const char* rest;
    };
    // In the first row the quotes stand at 0 and 4, so the 3 characters between them are the word
    // and the rest begins at 5. An empty pair succeeds with an empty word, so only the return
    // value separates it from a failed read.
    const Case cases[] = {
        {"\"a b\" c", true, "a b", "c"},
        {"\"/ext/my file.txt\"", true, "/ext/my file.txt", ""},
        {"\"\" next", true, "", "next"},
        {"\"open only", false, "", "\"open only"},
        {"plain word", true, "plain", "word"},
        {"\"", true, "\"", ""},  // a lone quote is read as a plain word
    };
    for(const Case& c : cases) {
        Args a(c.text);
        EXPECT_EQ(args_read_probably_quoted_string_and_trim(a.args, a.word), c.ok) << c.text;
        EXPECT_EQ(a.first(), c.word) << c.text;
        EXPECT_EQ(a.rest(), c.rest) << c.text;
    }
}

TEST(CliArgs, ReadInt) {
    struct Case {
        const char* text;
        bool ok;
        int32_t value;
        const char* rest;
    };
    // The rows fail at different steps: "12x" and "0x10" at the digit check, 2147483648 at the
    // conversion, being one above INT32_MAX, and the long run of nines at the 24-character limit.
    // The two limits of int32_t themselves must pass.
    const Case cases[] = {
        {"12 5", true, 12, "5"},
        {"12x 5", false, 0, "12x 5"},
        {"-2147483648", true, INT32_MIN, ""},
        {"2147483647 z", true, INT32_MAX, "z"},
        {"2147483648", false, 0, "2147483648"},
        {"0x10", false, 0, "0x10"},
        {"", false, 0, ""},
        {"+7", true, 7, ""},
        {"99999999999999999999999999999", false, 0, "99999999999999999999999999999"},
    };
    for(const Case& c : cases) {
        Args a(c.text);
        int32_t value = 0;
        EXPECT_EQ(args_read_int_and_trim(a.args, &value), c.ok) << c.text;
        // After a failed read the test makes no claim about value; the rest of the text is
        // compared either way.
        if(c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
        EXPECT_EQ(a.rest(), c.rest) << c.text;
    }
}

TEST(CliArgs, HexBytes) {
    uint8_t bytes[3] = {};
    // Six digits of mixed case make three bytes: "0a", "Ff" and "10".
    Args a("0aFf10 tail");
    ASSERT_TRUE(args_read_hex_bytes(a.args, bytes, 3));
    EXPECT_EQ(bytes[0], 0x0A);
    EXPECT_EQ(bytes[1], 0xFF);
    EXPECT_EQ(bytes[2], 0x10);
    EXPECT_EQ(a.rest(), "tail");
    // Five digits, a bad last digit, no text and eight digits must all fail for 3 bytes and leave
    // the text unread.
    for(const char* bad : {"0aFf1", "0aFf1g", "", "0aFf1011"}) {
        Args b(bad);
        EXPECT_FALSE(args_read_hex_bytes(b.args, bytes, 3)) << bad;
        EXPECT_EQ(b.rest(), bad);
    }
    uint8_t byte = 0;
    EXPECT_TRUE(args_char_to_hex('7', 'e', &byte));
    EXPECT_EQ(byte, 0x7E);
    EXPECT_FALSE(args_char_to_hex('x', '0', &byte));
}

TEST(CliArgs, UsageAndCtrlCGoThroughThePipe) {
    // The usage line is 60 bytes long and fits into the 256, so printing it can't block although
    // nobody reads yet.
    PipeSideBundle bundle = pipe_alloc(256, 1);
    teko_test::run_on_thread([&] {
        // Installing the pipe changes the calling thread's standard streams, so it happens on a
        // separate thread and the test's own output is not redirected.
        pipe_install_as_stdio(bundle.bobs_side);
        cli_print_usage("sysctl debug", "<1|0>", "2");
        // The usage line has no newline at its end, so it is flushed explicitly to reach the pipe
        // before the thread ends.
        fflush(stdout);
        return 0;
    });
    // Sized to what has arrived, because pipe_receive would wait for any byte beyond that.
    std::string printed(pipe_bytes_available(bundle.alices_side), '\0');
    pipe_receive(bundle.alices_side, printed.data(), printed.size());
    EXPECT_EQ(printed, "sysctl debug: illegal option -- 2\r\nusage: sysctl debug <1|0>");

    // An empty pipe with both sides alive is neither broken nor interrupted.
    EXPECT_FALSE(cli_is_pipe_broken_or_is_etx_next_char(bundle.bobs_side));
    pipe_send(bundle.alices_side, "x", 1);
    EXPECT_FALSE(cli_is_pipe_broken_or_is_etx_next_char(bundle.bobs_side));  // taken, not Ctrl+C
    EXPECT_EQ(pipe_bytes_available(bundle.bobs_side), 0u);
    pipe_send(bundle.alices_side, "\003", 1);
    EXPECT_TRUE(cli_is_pipe_broken_or_is_etx_next_char(bundle.bobs_side));
    // Freeing Alice's side breaks the pipe, so the check is true with no byte waiting. Bob's side
    // must still be freed to release the shared parts.
    pipe_free(bundle.alices_side);
    EXPECT_TRUE(cli_is_pipe_broken_or_is_etx_next_char(bundle.bobs_side));
    pipe_free(bundle.bobs_side);
}

}  // namespace
