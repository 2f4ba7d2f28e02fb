// The co-processor's own persistent state, kept in the state folder across
// its resets, the main's resets and restarts of the simulator.
//
// Small values live as "key=value" lines in one file ("coprocessor.state");
// a module with bulkier state (a region, a key file) keeps a file of its own
// in the same folder through path(). Without a folder the store is memory only.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "coprocessor/log.h"

namespace coproc {

class StateStore {
public:
    static constexpr const char* kFileName = "coprocessor.state";

    explicit StateStore(Logger& log) : log_(log) {}

    // Creates the folder if needed and reads the state file. Unreadable lines
    // are skipped with a warning. False when the folder cannot be used.
    bool open(const std::string& dir);

    std::optional<std::string> get(std::string_view key) const;
    // Stores and writes the file at once (replaced atomically). Keys are
    // [a-z0-9._-]+, values one line. False on a bad key/value or a write error.
    bool set(std::string_view key, std::string_view value);

    // Full path of a module's own file in the state folder ("" when memory only).
    std::string path(std::string_view file) const;
    const std::string& dir() const { return dir_; }

private:
    bool save() const;

    Logger& log_;
    std::string dir_;
    std::map<std::string, std::string, std::less<>> values_;
};

}  // namespace coproc
