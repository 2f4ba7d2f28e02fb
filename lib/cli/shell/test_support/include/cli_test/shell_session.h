#pragma once
// Test helper: a shell on one side of a pipe, the test on the other, typing keys and reading
// exactly what the shell prints.

#include "cli/shell/cli_shell.h"

#include <chrono>
#include <string>
#include <string_view>

namespace cli_test {

// The shell keeps the record "loader" open while a command runs; a test process without the
// loader service gets a stand-in record.
void ensure_loader_record();

class ShellSession {
public:
    // `motd` null: the greeting prints "motd".
    explicit ShellSession(CliRegistry* registry, const char* prompt = nullptr, CliShellMotd motd = nullptr,
        void* motd_context = nullptr);
    // Closes the test's side (the shell sees a broken pipe) and waits for the shell to end.
    ~ShellSession();
    ShellSession(const ShellSession&) = delete;
    ShellSession& operator=(const ShellSession&) = delete;

    void type(std::string_view bytes);
    // Everything printed since the last read, up to and including `text`; what came before it
    // when `text` did not appear in time (the test then fails on the comparison).
    std::string read_until(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // What arrives within `quiet` of silence.
    std::string read_all(std::chrono::milliseconds quiet = std::chrono::milliseconds(100));
    // True once the shell has ended on its own (exit, Ctrl+D).
    bool wait_shell_ended(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Drops the test's side now (the shell sees a broken pipe).
    void hang_up();
    CliShell* shell() const {
        return shell_;
    }

private:
    bool pump(std::chrono::milliseconds wait);
    PipeSide* own_ = nullptr;
    CliShell* shell_ = nullptr;
    std::string pending_;
};

}  // namespace cli_test
