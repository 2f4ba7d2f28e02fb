/*
 * Drives a CLI shell from a test through an in-memory pipe. The constructor hands Bob's side to
 * the shell and keeps Alice's side in own_, so typed bytes leave and shell output comes back
 * through that one side. pump() moves arrived output into pending_, and read_until() and
 * read_all() take their text out of it. Nothing locks own_ or pending_, so one thread should use a
 * session at a time.
 */
#include "cli_test/shell_session.h"

#include "teko/core/kernel.h"
#include "teko/core/record.h"
#include "teko/core/thread.h"

#include <algorithm>
#include <cstdio>
#include <thread>

namespace cli_test {

namespace {

constexpr size_t kPipeSize = 1024;

void default_motd(void*) {
    printf("motd");
}

}  // namespace

// The static gives the record an address that outlives the sessions, and the check keeps a record
// that is already there.
void ensure_loader_record() {
    static int stand_in = 0;
    if(!teko_record_exists("loader")) teko_record_create("loader", &stand_in);
}

ShellSession::ShellSession(CliRegistry* registry, const char* prompt, CliShellMotd motd, void* motd_context) {
    ensure_loader_record();
    PipeSideBundle bundle = pipe_alloc(kPipeSize, 1);
    own_ = bundle.alices_side;
    shell_ = cli_shell_alloc(motd ? motd : default_motd, motd_context, bundle.bobs_side, registry, nullptr);
    if(prompt) cli_shell_set_prompt(shell_, prompt);
    cli_shell_free_pipe_on_exit(shell_);
    cli_shell_start(shell_);
}

// Hanging up comes first because it breaks the pipe, which ends a shell thread's wait in
// pipe_receive or pipe_send before the join waits for that thread.
ShellSession::~ShellSession() {
    hang_up();
    cli_shell_join(shell_);
    cli_shell_free(shell_);
}

// Clearing own_ turns a second call, such as the destructor's, into a no-op. Text already in
// pending_ can still be read afterwards.
void ShellSession::hang_up() {
    if(own_) {
        pipe_free(own_);
        own_ = nullptr;
    }
}

void ShellSession::type(std::string_view bytes) {
    // In pieces the pipe takes at once, reading the echo meanwhile: the shell stops taking keys
    // while its output waits.
    while(own_ && !bytes.empty()) {
        // Sending no more than the free space keeps pipe_send from blocking: with 1024 bytes free,
        // 1500 typed bytes go out as 1024 first and the rest as space appears.
        const size_t room = std::min(bytes.size(), pipe_spaces_available(own_));
        if(room == 0) {
            pump(std::chrono::milliseconds(1));
            continue;
        }
        pipe_send(own_, bytes.data(), room);
        bytes.remove_prefix(room);
        pump(std::chrono::milliseconds(0));
    }
}

// Asks for exactly what has arrived, because pipe_receive waits until the whole requested length
// is there.
bool ShellSession::pump(std::chrono::milliseconds wait) {
    if(!own_) return false;
    const size_t available = pipe_bytes_available(own_);
    if(available == 0) {
        std::this_thread::sleep_for(wait);
        return false;
    }
    std::string chunk(available, '\0');
    const size_t n = pipe_receive(own_, chunk.data(), available);
    pending_.append(chunk.data(), n);
    return n > 0;
}

// Returns everything up to and including the text and keeps the rest: "ab> cd" searched for "> "
// gives "ab> " and leaves "cd". On timeout it returns what has gathered, so the caller must check
// that the text is in it.
std::string ShellSession::read_until(std::string_view text, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for(;;) {
        const size_t found = pending_.find(text);
        if(found != std::string::npos) {
            std::string out = pending_.substr(0, found + text.size());
            pending_.erase(0, found + text.size());
            return out;
        }
        if(std::chrono::steady_clock::now() > deadline) {
            std::string out;
            out.swap(pending_);
            return out;
        }
        pump(std::chrono::milliseconds(1));
    }
}

// Each arrival restarts the quiet period, so output that keeps coming keeps this call reading.
std::string ShellSession::read_all(std::chrono::milliseconds quiet) {
    auto last = std::chrono::steady_clock::now();
    while(std::chrono::steady_clock::now() - last < quiet) {
        if(pump(std::chrono::milliseconds(1))) last = std::chrono::steady_clock::now();
    }
    std::string out;
    out.swap(pending_);
    return out;
}

// Pumping while waiting keeps a full pipe from blocking the shell, and the output stays in
// pending_ for a later read.
bool ShellSession::wait_shell_ended(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while(std::chrono::steady_clock::now() < deadline) {
        if(own_ && pipe_state(own_) == PipeStateBroken) return true;
        pump(std::chrono::milliseconds(1));
    }
    return false;
}

}  // namespace cli_test
