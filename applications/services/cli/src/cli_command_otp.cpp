// The debug-only `otp` command: dumps and programs the one-time-programmable area.

#include "cli_commands_i.h"

#include "teko_hal/flash.h"

#include <array>
#include <cstdio>
#include <iterator>

namespace {

// Prints or permanently programs one OTP region named on the command line. The entry point takes
// the subcommand word, then the region name, and leaves the rest of the line for the branch it
// picks: a dump wants nothing more, programming wants hex bytes. Input is parsed in full before
// the hardware is touched, and a line that fits neither form ends in the usage text.
constexpr size_t kDumpRowBytes = 16;

// The index in this array is cast to the region enum, so the names must stay in the order of the
// enum values; the assertion below checks only their number.
constexpr const char* kRegionNames[] = {"OTP1", "OTP2", "OTP3", "OTP4"};
static_assert(std::size(kRegionNames) == TekoHalFlashOtpRegionCount);

void print_usage() {
    puts("Usage:\r");
    puts("otp dump <OTP1|OTP2|OTP3|OTP4>\t - Print the region\r");
    puts("otp program <OTP1|OTP2|OTP3|OTP4> <HEX>\t - Program 1 to 128 bytes given in upper-case hex (irreversible)\r");
}

// Takes one word off the line and leaves *region untouched when it names no region.
bool read_region(TekoString* args, TekoHalFlashOtpRegion* region) {
    TekoString* name = teko_string_alloc();
    bool found = false;
    if(args_read_string_and_trim(args, name)) {
        for(size_t i = 0; i < std::size(kRegionNames); i++) {
            if(teko_string_equal_str(name, kRegionNames[i])) {
                *region = static_cast<TekoHalFlashOtpRegion>(i);
                found = true;
            }
        }
    }
    teko_string_free(name);
    return found;
}

bool is_upper_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

// The rest of the line: an even number of upper-case hexadecimal digits, 1 to 128 bytes.
bool read_bytes(TekoString* args, uint8_t* bytes, size_t* count) {
    const size_t digits = teko_string_size(args);
    // Checked before decoding so the bytes fit the caller's region-sized array: "0AFF" is 4 digits
    // and gives 2 bytes, while "0AF" is refused as odd.
    if(digits == 0 || digits % 2 != 0 || digits / 2 > kTekoHalFlashOtpRegionSize) return false;
    const char* text = teko_string_get_cstr(args);
    for(size_t i = 0; i < digits; i++) {
        if(!is_upper_hex(text[i])) return false;
    }
    *count = digits / 2;
    return args_read_hex_bytes(args, bytes, *count);
}

void dump(TekoHalFlashOtpRegion region) {
    std::array<uint8_t, kTekoHalFlashOtpRegionSize> data;
    teko_hal_flash_otp_read(region, data.data());
    for(size_t i = 0; i < data.size(); i++) {
        printf("%02X ", data[i]);
        if((i + 1) % kDumpRowBytes == 0) printf("\r\n");
    }
}

void program(PipeSide* pipe, TekoHalFlashOtpRegion region, const uint8_t* bytes, size_t count) {
    puts("Warning! This operation is irreversible! Are you sure? y/n\r");
    switch(cli_command_ask_yes_no(pipe)) {
    case CliAnswerYes:
        puts("Programming OTP...\r");
        // Pushes the message out before the programming call starts.
        fflush(stdout);
        puts(teko_hal_flash_otp_program(region, bytes, count) ? "Done\r" : "Programming error\r");
        break;
    case CliAnswerNo:
        printf("\r\nCancelled.");
        break;
    // Without an answer nothing is programmed.
    case CliAnswerGone:
        break;
    }
}

}  // namespace

void cli_command_otp(PipeSide* pipe, TekoString* args, void*) {
    TekoString* command = teko_string_alloc();
    TekoHalFlashOtpRegion region = TekoHalFlashOtpRegion1;
    std::array<uint8_t, kTekoHalFlashOtpRegionSize> bytes = {};
    size_t count = 0;
    const bool has_command = args_read_string_and_trim(args, command) && read_region(args, &region);
    // Text left after the region name makes a dump fall through to the usage text.
    if(has_command && teko_string_equal_str(command, "dump") && teko_string_empty(args)) {
        dump(region);
    } else if(has_command && teko_string_equal_str(command, "program") && read_bytes(args, bytes.data(), &count)) {
        program(pipe, region, bytes.data(), count);
    } else {
        print_usage();
    }
    teko_string_free(command);
}
