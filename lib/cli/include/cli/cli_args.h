#pragma once
// Helpers commands use to read their arguments, and the command-line conventions they follow.
// The readers consume what they read from the argument text; "trim" removes leading and trailing
// " ", "\n", "\r" and "\t". A reader that fails leaves the text as it was.

#include "containers/pipe.h"
#include "teko/core/string.h"

#include <cstddef>
#include <cstdint>

// Characters before the first space, or the whole length.
size_t args_get_first_word_length(TekoString* args);
// The first word goes to `word`, the rest stays trimmed. False when the text is empty.
bool args_read_string_and_trim(TekoString* args, TekoString* word);
// A word in double quotes (quotes removed) or, without an opening quote, a plain word. False for
// an opening quote without its closing one.
bool args_read_probably_quoted_string_and_trim(TekoString* args, TekoString* word);
// The first word as a base-10 signed 32-bit number.
bool args_read_int_and_trim(TekoString* args, int32_t* value);
// The first word as exactly `count` bytes written as 2 * `count` hexadecimal digits.
bool args_read_hex_bytes(TekoString* args, uint8_t* bytes, size_t count);
// Two hexadecimal digits (either case) as one byte.
bool args_char_to_hex(char hi_nibble, char low_nibble, uint8_t* byte);

// Prints "<command>: illegal option -- <argument>\r\nusage: <command> <usage>".
void cli_print_usage(const char* command, const char* usage, const char* argument);

// True when the pipe is broken, or when a byte is waiting and it is ETX (Ctrl+C); a waiting byte
// is taken either way. Long-running commands poll it to know when to stop.
bool cli_is_pipe_broken_or_is_etx_next_char(PipeSide* pipe);

inline constexpr char kCliEtx = 3;
