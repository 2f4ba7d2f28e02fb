#pragma once
// Keys of a terminal: control bytes, printable characters and the ANSI/VT100 escape sequences of
// cursor keys, turned into key combos one received byte at a time.

#include <cstdint>

typedef enum : uint8_t {
    CliKeyUnrecognized = 0,
    CliKeySOH = 1,
    CliKeyETX = 3,
    CliKeyEOT = 4,
    CliKeyBell = 7,
    CliKeyBackspace = 8,
    CliKeyTab = 9,
    CliKeyLF = 10,
    CliKeyFF = 12,
    CliKeyCR = 13,
    CliKeyETB = 23,
    CliKeyEsc = 27,
    CliKeyUS = 31,
    CliKeySpace = 32,
    CliKeyDEL = 127,
    CliKeySpecial = 128,
    CliKeyLeft = 129,
    CliKeyRight = 130,
    CliKeyUp = 131,
    CliKeyDown = 132,
    CliKeyHome = 133,
    CliKeyEnd = 134,
} CliKey;

typedef enum : uint8_t {
    CliModKeyNo = 0,
    CliModKeyAlt = 2,
    CliModKeyCtrl = 4,
    CliModKeyMeta = 8,
} CliModKey;

typedef struct {
    uint8_t modifiers;  // CliModKey bits
    uint8_t key;        // a CliKey, or any other byte for itself
} CliKeyCombo;

typedef enum : uint8_t {
    CliAnsiParserStateInitial = 0,
    CliAnsiParserStateEscape = 1,
    CliAnsiParserStateEscapeBrace = 2,
    CliAnsiParserStateEscapeBraceOne = 3,
    CliAnsiParserStateEscapeBraceOneSemicolon = 4,
    CliAnsiParserStateEscapeBraceOneSemicolonModifiers = 5,
    // "ESC [" and a number ended by "~" (the Home, End, Delete and function keys of many
    // terminals): the whole sequence is taken, so no stray "~" reaches the line.
    CliAnsiParserStateEscapeBraceNumber = 6,
} CliAnsiParserState;

typedef struct {
    CliAnsiParserState state;
    uint8_t modifiers;
    uint8_t number;           // first number of a "~" sequence (capped at 255)
    uint8_t sequence_length;  // bytes of that sequence so far
    bool number_complete;     // a ";" ended the first number
} CliAnsiParser;

typedef struct {
    bool is_done;
    CliKeyCombo result;
} CliAnsiParserResult;

void cli_ansi_parser_reset(CliAnsiParser* parser);
// One byte in, possibly one key combo out.
CliAnsiParserResult cli_ansi_parser_feed(CliAnsiParser* parser, char c);
// No byte followed within the escape time: a lone ESC is the Esc key, anything else is dropped.
CliAnsiParserResult cli_ansi_parser_feed_timeout(CliAnsiParser* parser);

// Wait after a byte before a lone ESC counts as the Esc key.
inline constexpr uint32_t kCliAnsiEscapeTimeoutMs = 10;
