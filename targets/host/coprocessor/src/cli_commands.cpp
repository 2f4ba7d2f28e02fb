/*
 * Holds the CLI commands that channels register by name; add() refuses an empty name, one with
 * whitespace, a name already taken or an empty handler.
 */
#include "coprocessor/cli_commands.h"

namespace coproc {

bool CliCommandTable::add(std::string name, std::string help, CliHandler run) {
    if (name.empty() || name.find_first_of(" \t\r\n") != std::string::npos || !run || find(name)) return false;
    commands_.push_back({std::move(name), std::move(help), std::move(run)});
    return true;
}

const CliCommand* CliCommandTable::find(std::string_view name) const {
    for (const auto& c : commands_) {
        if (c.name == name) return &c;
    }
    return nullptr;
}

}  // namespace coproc
