/*
 * Keeps string settings in a map and mirrors them to a text file of key=value lines. open() loads
 * the file, get() reads the map alone, and set() changes the map and rewrites the whole file.
 * Before a successful open() there is no folder, and set() then works in memory only.
 */
#include "coprocessor/state_store.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace coproc {
namespace {

constexpr std::string_view kTag = "State";

// Without '=', '#' or line breaks in a key, the first '=' of a saved line is always the end of the
// key and no entry can look like a comment.
bool valid_key(std::string_view key) {
    if (key.empty() || key.size() > 64) return false;
    for (const char c : key) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

bool valid_value(std::string_view value) {
    return value.size() <= 4096 && value.find_first_of("\r\n") == std::string_view::npos;
}

}  // namespace

bool StateStore::open(const std::string& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec || !std::filesystem::is_directory(dir)) {
        logf(log_, LogLevel::Error, kTag, "state folder %s unusable: %s", dir.c_str(), ec.message().c_str());
        return false;
    }
    dir_ = dir;
    values_.clear();
    std::ifstream in(path(kFileName));
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (line.empty() || line[0] == '#') continue;
        const auto eq = line.find('=');
        // With no '=' on the line eq is npos and the key view covers the whole line; the test
        // below rejects it before eq + 1 is used. "a=b=c" gives key a and value b=c.
        const std::string_view key = std::string_view(line).substr(0, eq);
        if (eq == std::string::npos || !valid_key(key)) {
            logf(log_, LogLevel::Warn, kTag, "%s line %d skipped", kFileName, number);
            continue;
        }
        values_.insert_or_assign(std::string(key), line.substr(eq + 1));
    }
    return true;
}

std::optional<std::string> StateStore::get(std::string_view key) const {
    const auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

bool StateStore::set(std::string_view key, std::string_view value) {
    if (!valid_key(key) || !valid_value(value)) return false;
    values_.insert_or_assign(std::string(key), std::string(value));
    return save();
}

std::string StateStore::path(std::string_view file) const {
    if (dir_.empty()) return {};
    return dir_ + "/" + std::string(file);
}

bool StateStore::save() const {
    if (dir_.empty()) return true;
    const std::string final_path = path(kFileName);
    const std::string tmp_path = final_path + ".tmp";
    {
        std::ofstream out(tmp_path, std::ios::trunc);
        out << "# co-processor simulator state\n";
        for (const auto& [k, v] : values_) out << k << '=' << v << '\n';
        out.flush();
        // The flush above forces buffered text out, so a full disk shows here and the old file is
        // kept.
        if (!out) {
            logf(log_, LogLevel::Error, kTag, "cannot write %s", tmp_path.c_str());
            return false;
        }
    }
    // rename replaces the old file in one step, so a reader finds either the old state or the new
    // one, never half a file.
    if (std::rename(tmp_path.c_str(), final_path.c_str()) != 0) {
        logf(log_, LogLevel::Error, kTag, "cannot replace %s: %s", final_path.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

}  // namespace coproc
