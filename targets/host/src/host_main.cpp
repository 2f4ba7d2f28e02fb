// The firmware process on the host: board settings from the command line, then the firmware.

#include "host_target/firmware.h"

#include "board_page/board_page.h"

#include "teko_hal/host_board.h"
#include "teko_hal/host_board_models.h"
#include "teko_hal/host_card.h"

#include <host_kernel/kernel.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void usage(const char* program) {
    std::fprintf(stderr,
        "usage: %s [options]\n"
        "  --state DIR          board state folder (default: ./board-state)\n"
        "  --heap-kib N         size of the firmware heap in KiB (default: 1024)\n"
        "  --stack-factor N     host stack size per device stack byte (default: 16)\n"
        "  --console-log FILE   also write the console to FILE\n"
        "  --heap-track MODE    none, main, tree or all (default: all)\n"
        "  --halt-sleeps        after a crash, wait for a debugger instead of exiting\n"
        "  --console-socket P   serve the console on the UNIX socket P instead of the terminal\n"
        "  --tcp-console A:P    TCP console address (default 127.0.0.1:2323; \"off\" for none)\n"
        "  --http A:P           HTTP API address (default 127.0.0.1:8080; \"off\" for none)\n"
        "  --audio-wav DIR      write every sound the speaker plays as a WAV file into DIR\n"
        "  --audio-play         play the speaker on the host's sound device (needs aplay)\n"
        "  --board-page A:P     board page address (default 127.0.0.1:8090; \"off\" for none)\n"
        "  --card-assets DIR    copy DIR (the build's apps_assets) into the card's /ext/apps_assets,\n"
        "                       keeping files already there\n"
        "  --new-card           give a blank memory card its two empty volumes (as the first-boot\n"
        "                       repair leaves it) instead of starting with the blank card\n",
        program);
}

// Accepts a decimal number only if strtoull consumes the whole text: "64" passes, while "64k"
// fails because parsing stops at the "k". Zero is refused, which also covers an empty text. `out`
// is written only on success, so a caller's value survives a failure.
bool parse_size(const char* text, size_t* out) {
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if(!end || *end != '\0' || value == 0) return false;
    *out = static_cast<size_t>(value);
    return true;
}

}  // namespace

// Collects the settings into `board` and `kernel`, prepares the state folder and the card, then
// enters the firmware on the same thread. A bad option or a failed preparation returns 2 before
// any firmware code runs, a value apart from the 10 to 12 that host_board.h defines for the
// firmware's own endings.
int host_main(int argc, char** argv) {
    HostBoardConfig board;
    KernelConfig kernel = kernel_default_config();
    // Replaces the struct's empty default, which would mean that nothing is kept.
    board.state_dir = "board-state";
    // The terminal the firmware runs in is the serial console's other end.
    board.console_in_fd = STDIN_FILENO;
    board.tcp_console = "127.0.0.1:2323";
    bool new_card = false;
    std::string card_assets;
    std::string board_page = "127.0.0.1:8090";
    // The whole command line is stored, program name included, because a microcontroller reset
    // re-executes the process with it. Options such as --new-card are therefore handled again
    // after each reset.
    for(int i = 0; i < argc; i++) board.argv.emplace_back(argv[i]);

    for(int i = 1; i < argc; i++) {
        const std::string option = argv[i];
        // Null for the last argument, so an option that needs a value but comes last matches no
        // branch and ends in the usage text.
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        size_t number = 0;
        if(option == "--state" && value) {
            board.state_dir = value;
            i++;
        } else if(option == "--heap-kib" && value && parse_size(value, &number)) {
            // KiB to bytes: 1024 gives 1048576, the same as the struct's default.
            board.heap_size = number * 1024;
            i++;
        } else if(option == "--stack-factor" && value && parse_size(value, &number)) {
            // With a factor of 16, the Init thread's 4096 device bytes become 65536 bytes of host
            // stack.
            kernel.stack_factor = static_cast<uint32_t>(number);
            i++;
        } else if(option == "--console-log" && value) {
            board.console_log = value;
            i++;
        } else if(option == "--heap-track" && value) {
            const std::string mode = value;
            if(mode == "none") board.heap_track_mode = TekoHalMemoryHeapTrackModeNone;
            else if(mode == "main") board.heap_track_mode = TekoHalMemoryHeapTrackModeMain;
            else if(mode == "tree") board.heap_track_mode = TekoHalMemoryHeapTrackModeTree;
            else if(mode == "all") board.heap_track_mode = TekoHalMemoryHeapTrackModeAll;
            else {
                usage(argv[0]);
                return 2;
            }
            i++;
        } else if(option == "--audio-wav" && value) {
            board.audio_wav_dir = value;
            i++;
        } else if(option == "--audio-play") {
            board.audio_host_play = true;
        } else if(option == "--console-socket" && value) {
            board.console_socket = value;
            i++;
        } else if(option == "--tcp-console" && value) {
            // The board settings take an empty address as "no TCP console", so "off" is translated
            // here; --http does the same.
            board.tcp_console = std::strcmp(value, "off") == 0 ? "" : value;
            i++;
        } else if(option == "--http" && value) {
            board.http_api = std::strcmp(value, "off") == 0 ? "" : value;
            i++;
        } else if(option == "--board-page" && value) {
            // Kept in a local variable rather than in `board`, since the page is started below by
            // this function; empty skips that start.
            board_page = std::strcmp(value, "off") == 0 ? "" : value;
            i++;
        } else if(option == "--card-assets" && value) {
            card_assets = value;
            i++;
        } else if(option == "--halt-sleeps") {
            board.halt_sleeps = true;
        } else if(option == "--new-card") {
            new_card = true;
        } else {
            // Besides unknown options, this catches known ones whose value is missing or refused,
            // such as "--heap-kib 0", because a failed parse_size makes its branch condition
            // false.
            usage(argv[0]);
            return 2;
        }
    }
    // A folder left by an earlier run is fine. mkdir creates just the last path component, so the
    // parent folder has to exist already.
    if(mkdir(board.state_dir.c_str(), 0755) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "cannot create the state folder %s: %s\n", board.state_dir.c_str(), std::strerror(errno));
        return 2;
    }
    // Has to come before the card calls below, which find the card inside the configured state
    // folder.
    host_board_configure(board);
    if(new_card) {
        const HostCardDescription card = host_card_read_description();
        // Zero sectors means no partition. Both volumes must lack one, so a card with a single
        // volume is left as it is, and a reset that repeats --new-card does not prepare the card
        // again.
        const bool blank = card.volumes[0].sectors == 0 && card.volumes[1].sectors == 0;
        if(blank && !host_card_create_default()) {
            std::fprintf(stderr, "cannot prepare the memory card in %s\n", board.state_dir.c_str());
            return 2;
        }
    }
    // Runs after the --new-card step because the copy does nothing, and still reports success, on
    // a card without its "ext" volume.
    if(!card_assets.empty() && !host_card_install_assets(card_assets)) {
        std::fprintf(stderr, "cannot copy %s onto the memory card\n", card_assets.c_str());
        return 2;
    }
    // The kernel settings go in before firmware_main, which allocates the Init thread.
    kernel_configure(kernel);
    if(!board_page.empty()) {
        board_page::BoardPageOptions page;
        page.listen = board_page;
        const std::string coproc = host_board_coproc_socket();
        // The control path is the co-processor's socket path plus a suffix:
        // "board-state/coproc.sock" gives "board-state/coproc.sock.ctl". Without a socket the page
        // keeps its default for this option.
        if(!coproc.empty()) page.coproc_control = coproc + ".ctl";
        board_page::board_page_start_for_process(page);
    }
    firmware_main();
}
