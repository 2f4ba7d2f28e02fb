// The key parser: control bytes, escape sequences, their modifiers, a lone ESC and sequences
// that break off.

#include "cli/shell/cli_ansi.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks the key parser by feeding it raw bytes and comparing the finished keys, each reduced to a
// modifier and key pair. The feed helper runs a fresh parser over a string and can add the timeout
// that settles an unfinished sequence. A table covers known sequences, a second test covers
// sequences cut short, and a third sends pseudo-random bytes and checks that the parser recovers.
struct Key {
    uint8_t modifiers;
    uint8_t key;
    bool operator==(const Key& other) const {
        return modifiers == other.modifiers && key == other.key;
    }
};

// GoogleTest finds this by name to print a mismatch. The casts matter, as a uint8_t would be
// streamed as a character.
void PrintTo(const Key& key, std::ostream* os) {
    *os << "{mod " << int(key.modifiers) << ", key " << int(key.key) << "}";
}

// Bytes that leave a sequence unfinished add no key, so the result can be shorter than the input.
// Without timeout_at_end a pending ESC is lost along with the parser.
std::vector<Key> feed(const std::string& bytes, bool timeout_at_end = false) {
    CliAnsiParser parser;
    cli_ansi_parser_reset(&parser);
    std::vector<Key> keys;
    for(char c : bytes) {
        const CliAnsiParserResult result = cli_ansi_parser_feed(&parser, c);
        if(result.is_done) keys.push_back({result.result.modifiers, result.result.key});
    }
    if(timeout_at_end) {
        const CliAnsiParserResult result = cli_ansi_parser_feed_timeout(&parser);
        if(result.is_done) keys.push_back({result.result.modifiers, result.result.key});
    }
    return keys;
}

TEST(CliAnsi, Sequences) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<Key> keys;
    };
    // The number after the semicolon is 1 plus a bit mask of Alt 2, Ctrl 4 and Meta 8: 5 is Ctrl,
    // 7 is Ctrl with Alt. A byte that breaks a sequence is consumed with it, so in "modifier not a
    // digit" the "x" vanishes and "A" is a key again. In "endless number" the parser gives up at
    // the ninth of 20 digits, and the other 11 and the "~" come out as typed.
    const Case cases[] = {
        {"printable", "a1 ", {{0, 'a'}, {0, '1'}, {0, ' '}}},
        {"control", "\003\r\t\177", {{0, CliKeyETX}, {0, CliKeyCR}, {0, CliKeyTab}, {0, CliKeyDEL}}},
        {"arrows", "\033[A\033[B\033[C\033[D", {{0, CliKeyUp}, {0, CliKeyDown}, {0, CliKeyRight}, {0, CliKeyLeft}}},
        {"home end", "\033[H\033[F", {{0, CliKeyHome}, {0, CliKeyEnd}}},
        {"ctrl left", "\033[1;5D", {{CliModKeyCtrl, CliKeyLeft}}},
        {"alt right", "\033[1;3C", {{CliModKeyAlt, CliKeyRight}}},
        {"meta up", "\033[1;9A", {{CliModKeyMeta, CliKeyUp}}},
        {"ctrl alt", "\033[1;7B", {{CliModKeyCtrl | CliModKeyAlt, CliKeyDown}}},
        {"double escape", "\033\033", {{0, CliKeyEsc}}},
        {"alt letter", "\033x", {{CliModKeyAlt, 'x'}}},
        {"unknown final", "\033[Z", {{0, CliKeyUnrecognized}}},
        {"one then junk", "\033[1x", {{0, CliKeyUnrecognized}}},
        {"modifier not a digit", "\033[1;xA", {{0, CliKeyUnrecognized}, {0, 'A'}}},
        // Tilde sequences are taken whole: no stray "~" on the line.
        {"home tilde", "\033[1~", {{0, CliKeyHome}}},
        {"end tilde", "\033[4~", {{0, CliKeyEnd}}},
        {"delete", "\033[3~", {{0, CliKeyUnrecognized}}},
        {"function key", "\033[15~", {{0, CliKeyUnrecognized}}},
        {"ctrl delete", "\033[3;5~", {{0, CliKeyUnrecognized}}},
        {"endless number", "\033[" + std::string(20, '9') + "~",
            {{0, CliKeyUnrecognized}, {0, '9'}, {0, '9'}, {0, '9'}, {0, '9'}, {0, '9'}, {0, '9'}, {0, '9'},
                {0, '9'}, {0, '9'}, {0, '9'}, {0, '9'}, {0, '~'}}},
    };
    for(const Case& c : cases) EXPECT_EQ(feed(c.bytes), c.keys) << c.name;
}

TEST(CliAnsi, LoneEscapeIsEscAfterTheTimeout) {
    // ESC alone is also the start of every sequence, so only the timeout can tell that no more is
    // coming.
    EXPECT_EQ(feed("\033", true), (std::vector<Key>{{0, CliKeyEsc}}));
    // A sequence cut in half is dropped, and the next byte starts afresh.
    EXPECT_EQ(feed("\033[1;", true), std::vector<Key>{});
    EXPECT_EQ(feed("\033[", true), std::vector<Key>{});
    // Uses one parser throughout, since feed starts a new one on each call and could not show what
    // a timeout leaves behind.
    CliAnsiParser parser;
    cli_ansi_parser_reset(&parser);
    cli_ansi_parser_feed(&parser, '\033');
    cli_ansi_parser_feed(&parser, '[');
    EXPECT_FALSE(cli_ansi_parser_feed_timeout(&parser).is_done);
    const CliAnsiParserResult after = cli_ansi_parser_feed(&parser, 'A');
    EXPECT_TRUE(after.is_done);
    // Had the timeout kept the "ESC [" state, this "A" would have come out as Up.
    EXPECT_EQ(after.result.key, 'A');
}

TEST(CliAnsi, EveryByteSequenceEndsInTheInitialState) {
    // Random bytes never leave the parser stuck: after a timeout it is ready for a new key.
    uint32_t seed = 12345;
    for(int run = 0; run < 2000; run++) {
        CliAnsiParser parser;
        cli_ansi_parser_reset(&parser);
        for(int i = 0; i < 16; i++) {
            // Unsigned arithmetic wraps, so the fixed seed gives the same bytes on each run of the
            // test. The seed carries over between rounds, which makes each round feed different
            // bytes.
            seed = seed * 1103515245u + 12345u;
            cli_ansi_parser_feed(&parser, static_cast<char>(seed >> 16));
        }
        cli_ansi_parser_feed_timeout(&parser);
        ASSERT_EQ(parser.state, CliAnsiParserStateInitial);
        const CliAnsiParserResult result = cli_ansi_parser_feed(&parser, 'q');
        ASSERT_TRUE(result.is_done);
        ASSERT_EQ(result.result.key, 'q');
    }
}

}  // namespace
