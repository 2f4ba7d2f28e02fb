// Commands of the co-processor's own command line. Channel modules add the
// commands that belong to them (a Wi-Fi module adds "wifi", and so on).
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace coproc {

enum class CliResult : uint8_t {
    Done,        // print the prompt again
    EndSession,  // close the session with Disconnect
};

// `args` holds the command word first. Output lines end with "\r\n".
using CliHandler = std::function<CliResult(std::span<const std::string_view> args, std::string& out)>;

struct CliCommand {
    std::string name;
    std::string help;
    CliHandler run;
};

class CliCommandTable {
public:
    // False when the name is empty, has blanks, or exists already.
    bool add(std::string name, std::string help, CliHandler run);
    const CliCommand* find(std::string_view name) const;
    const std::vector<CliCommand>& all() const { return commands_; }

private:
    std::vector<CliCommand> commands_;
};

}  // namespace coproc
