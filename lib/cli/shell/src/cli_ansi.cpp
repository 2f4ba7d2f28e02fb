/*
 * Turns a terminal's byte stream into key presses, one character per call. The parser object holds
 * all the state: cli_ansi_parser_feed moves it along an escape sequence and answers pending until
 * a key is complete, then resets it for the next one. A single ESC looks like the start of a
 * sequence, so the caller has to call cli_ansi_parser_feed_timeout when no more characters follow.
 */
#include "cli/shell/cli_ansi.h"

#include "teko/core/check.h"

namespace {

// Longest "ESC [ ... ~" body taken before the sequence is given up as unrecognized.
constexpr uint8_t kMaxSequenceLength = 8;

// Resets with each finished key, so the next character starts afresh. `modifiers` is a copy and
// survives the reset.
CliAnsiParserResult done(CliAnsiParser* parser, uint8_t key, uint8_t modifiers = CliModKeyNo) {
    cli_ansi_parser_reset(parser);
    return {true, {modifiers, key}};
}

// The key in this result is only a filler; callers go by is_done.
CliAnsiParserResult pending() {
    return {false, {CliModKeyNo, CliKeyUnrecognized}};
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

uint8_t final_letter_key(char c) {
    switch(c) {
    case 'A':
        return CliKeyUp;
    case 'B':
        return CliKeyDown;
    case 'C':
        return CliKeyRight;
    case 'D':
        return CliKeyLeft;
    case 'F':
        return CliKeyEnd;
    case 'H':
        return CliKeyHome;
    default:
        return CliKeyUnrecognized;
    }
}

uint8_t tilde_key(uint8_t number) {
    switch(number) {
    case 1:
    case 7:
        return CliKeyHome;
    case 4:
    case 8:
        return CliKeyEnd;
    default:
        return CliKeyUnrecognized;
    }
}

void start_number(CliAnsiParser* parser, uint8_t number, uint8_t length) {
    parser->state = CliAnsiParserStateEscapeBraceNumber;
    parser->number = number;
    parser->sequence_length = length;
}

CliAnsiParserResult feed_number(CliAnsiParser* parser, char c) {
    // A character other than a digit or ';' ends the sequence and is used up: "ESC [ 4 ; 2 ~"
    // gives End, without modifiers.
    if(!is_digit(c) && c != ';') return done(parser, c == '~' ? tilde_key(parser->number) : static_cast<uint8_t>(CliKeyUnrecognized));
    // The ninth parameter character gives up; what follows is read as plain keys.
    if(++parser->sequence_length > kMaxSequenceLength) return done(parser, CliKeyUnrecognized);
    if(c == ';') {
        parser->number_complete = true;
    } else if(!parser->number_complete) {
        // Stops at 255 instead of wrapping: 260 would otherwise become 4 and read as End.
        const unsigned value = parser->number * 10u + static_cast<unsigned>(c - '0');
        parser->number = static_cast<uint8_t>(value > 255 ? 255 : value);
    }
    return pending();
}

}  // namespace

void cli_ansi_parser_reset(CliAnsiParser* parser) {
    teko_check(parser);
    *parser = {};
}

CliAnsiParserResult cli_ansi_parser_feed(CliAnsiParser* parser, char c) {
    teko_check(parser);
    const uint8_t byte = static_cast<uint8_t>(c);
    switch(parser->state) {
    case CliAnsiParserStateInitial:
        if(byte == CliKeyEsc) {
            parser->state = CliAnsiParserStateEscape;
            return pending();
        }
        return done(parser, byte);
    case CliAnsiParserStateEscape:
        // A second ESC reports the key at once, without waiting for the timeout.
        if(byte == CliKeyEsc) return done(parser, CliKeyEsc);
        if(c == '[') {
            parser->state = CliAnsiParserStateEscapeBrace;
            return pending();
        }
        return done(parser, byte, CliModKeyAlt);
    case CliAnsiParserStateEscapeBrace:
        // A '1' may open "1~", "1;5C" or a number such as 15, so it has its own state.
        if(c == '1') {
            parser->state = CliAnsiParserStateEscapeBraceOne;
            return pending();
        }
        if(is_digit(c)) {
            start_number(parser, static_cast<uint8_t>(c - '0'), 1);
            return pending();
        }
        return done(parser, final_letter_key(c));
    case CliAnsiParserStateEscapeBraceOne:
        if(c == ';') {
            parser->state = CliAnsiParserStateEscapeBraceOneSemicolon;
            return pending();
        }
        if(c == '~') return done(parser, CliKeyHome);
        if(is_digit(c)) {
            start_number(parser, static_cast<uint8_t>(10 + (c - '0')), 2);
            return pending();
        }
        return done(parser, CliKeyUnrecognized);
    case CliAnsiParserStateEscapeBraceOneSemicolon:
        if(!is_digit(c)) return done(parser, CliKeyUnrecognized);
        // '5' is kept as 4 until the final letter arrives.
        parser->modifiers = static_cast<uint8_t>((c - '0') & ~1);
        parser->state = CliAnsiParserStateEscapeBraceOneSemicolonModifiers;
        return pending();
    case CliAnsiParserStateEscapeBraceOneSemicolonModifiers:
        return done(parser, final_letter_key(c), parser->modifiers);
    case CliAnsiParserStateEscapeBraceNumber:
        return feed_number(parser, c);
    }
    return done(parser, CliKeyUnrecognized);
}

CliAnsiParserResult cli_ansi_parser_feed_timeout(CliAnsiParser* parser) {
    teko_check(parser);
    const bool lone_escape = parser->state == CliAnsiParserStateEscape;
    cli_ansi_parser_reset(parser);
    // Only a lone ESC becomes a key; a sequence cut off later, such as after "ESC [", is dropped.
    if(lone_escape) return {true, {CliModKeyNo, CliKeyEsc}};
    return pending();
}
