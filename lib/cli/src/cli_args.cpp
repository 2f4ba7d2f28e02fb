/*
 * Takes a command's argument text apart from the front. The args_read functions skip leading white
 * space, take one word and, on success, cut it from args through consume(), so calls can be
 * chained to read one argument after another. When they fail, args stays as it was and the caller
 * may try another reader. Two further helpers print a usage line and poll a pipe for Ctrl+C.
 */
#include "cli/cli_args.h"

#include "teko/core/check.h"
#include "toolbox/strint.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr const char kTrimmed[] = " \r\n\t";
// Longest decimal text of a 32-bit number with its sign, and then some leading zeros.
constexpr size_t kIntTextMax = 24;

// strchr also finds the terminating zero of kTrimmed, so '\0' has to be ruled out first.
bool is_trimmed(char c) {
    return c != '\0' && std::strchr(kTrimmed, c) != nullptr;
}

// Where the first word starts, past leading white space.
size_t word_start(const TekoString* args) {
    const size_t size = teko_string_size(args);
    size_t start = 0;
    while(start < size && is_trimmed(teko_string_get_char(args, start))) start++;
    return start;
}

// Where the word that starts at `start` ends.
size_t word_end(const TekoString* args, size_t start) {
    // Only a space ends a word; a tab inside it stays part of it, so "a\tb c" gives "a\tb".
    const size_t space = teko_string_search_char(args, ' ', start);
    return space == TEKO_STRING_FAILURE ? teko_string_size(args) : space;
}

// The trim works on both ends, so a trailing "\r\n" of the command line goes along with the spaces
// before the next word.
void consume(TekoString* args, size_t up_to) {
    teko_string_right(args, up_to);
    teko_string_trim(args, kTrimmed);
}

int hex_value(char c) {
    if(c >= '0' && c <= '9') return c - '0';
    if(c >= 'a' && c <= 'f') return c - 'a' + 10;
    if(c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Counts from index 0 without skipping white space, so text with a leading space gives 0.
size_t args_get_first_word_length(TekoString* args) {
    teko_check(args);
    return word_end(args, 0);
}

bool args_read_string_and_trim(TekoString* args, TekoString* word) {
    teko_check(args && word);
    const size_t start = word_start(args);
    if(start >= teko_string_size(args)) return false;
    const size_t end = word_end(args, start);
    teko_string_set_n(word, args, start, end - start);
    consume(args, end);
    return true;
}

bool args_read_probably_quoted_string_and_trim(TekoString* args, TekoString* word) {
    teko_check(args && word);
    const size_t start = word_start(args);
    const size_t size = teko_string_size(args);
    // start is at most size, so the subtraction can't wrap. A lone quote is too short to be a pair
    // and falls through to the plain reader.
    if(size - start >= 2 && teko_string_get_char(args, start) == '"') {
        const size_t close = teko_string_search_char(args, '"', start + 1);
        // An unclosed quote fails instead of being read as a plain word. There is no escape
        // character: the next quote closes the string.
        if(close == TEKO_STRING_FAILURE) return false;
        teko_string_set_n(word, args, start + 1, close - start - 1);
        consume(args, close + 1);
        return true;
    }
    return args_read_string_and_trim(args, word);
}

bool args_read_int_and_trim(TekoString* args, int32_t* value) {
    teko_check(args && value);
    const size_t start = word_start(args);
    const size_t end = word_end(args, start);
    const size_t length = end - start;
    // The limit keeps the copy and its terminator inside text. It also rejects a longer number
    // whose value would fit but for its leading zeros.
    if(length == 0 || length > kIntTextMax) return false;
    char text[kIntTextMax + 1];
    std::memcpy(text, teko_string_get_cstr(args) + start, length);
    text[length] = '\0';
    // Decimal digits only: no base prefixes, no spaces inside.
    for(size_t i = (text[0] == '-' || text[0] == '+') ? 1 : 0; i < length; i++) {
        if(text[i] < '0' || text[i] > '9') return false;
    }
    char* parsed_end = nullptr;
    int32_t parsed = 0;
    // The parser must accept the range and stop at the end of the word. value is written after
    // both hold, so a failed read leaves it alone.
    if(strint_to_int32(text, &parsed_end, &parsed, 10) != StrintParseNoError || *parsed_end != '\0') return false;
    *value = parsed;
    consume(args, end);
    return true;
}

bool args_read_hex_bytes(TekoString* args, uint8_t* bytes, size_t count) {
    teko_check(args && (bytes || count == 0));
    const size_t start = word_start(args);
    const size_t end = word_end(args, start);
    // The word must hold exactly two digits per byte, for example 6 characters for 3 bytes; a
    // count of 0 is refused.
    if(count == 0 || end - start != count * 2) return false;
    const char* text = teko_string_get_cstr(args) + start;
    for(size_t i = 0; i < count; i++) {
        // Bytes before a bad pair are already written when this fails, though args is not
        // consumed.
        if(!args_char_to_hex(text[i * 2], text[i * 2 + 1], &bytes[i])) return false;
    }
    consume(args, end);
    return true;
}

bool args_char_to_hex(char hi_nibble, char low_nibble, uint8_t* byte) {
    teko_check(byte);
    const int hi = hex_value(hi_nibble);
    const int lo = hex_value(low_nibble);
    // The -1 of a bad digit must be caught before the shift. '7' and 'e' give (7 << 4) | 14, which
    // is 0x7E.
    if(hi < 0 || lo < 0) return false;
    *byte = static_cast<uint8_t>((hi << 4) | lo);
    return true;
}

void cli_print_usage(const char* command, const char* usage, const char* argument) {
    teko_check(command && usage && argument);
    printf("%s: illegal option -- %s\r\nusage: %s %s", command, argument, command, usage);
}

// Never waits on an empty open pipe. When a byte is there it is taken, so a key other than Ctrl+C
// is lost to later readers.
bool cli_is_pipe_broken_or_is_etx_next_char(PipeSide* pipe) {
    teko_check(pipe);
    if(pipe_state(pipe) == PipeStateBroken) return true;
    if(pipe_bytes_available(pipe) == 0) return false;
    char c = 0;
    if(pipe_receive(pipe, &c, 1) != 1) return true;
    return c == kCliEtx;
}
