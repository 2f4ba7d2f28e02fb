/*
 * Loads and replaces whole files by name; both functions get their path from host_board_state_path
 * and give up when it is empty.
 */
#include "state_file.h"

#include "teko_hal/host_board.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

// An existing file without bytes gives an empty string; nullopt means there was no path or the
// file could not be opened.
std::optional<std::string> state_file_read(const char* name) {
    const std::string path = host_board_state_path(name);
    if(path.empty()) return std::nullopt;
    FILE* file = std::fopen(path.c_str(), "rb");
    if(!file) return std::nullopt;
    std::string content;
    char buffer[256];
    size_t count;
    while((count = std::fread(buffer, 1, sizeof(buffer), file)) > 0) content.append(buffer, count);
    std::fclose(file);
    return content;
}

bool state_file_write(const char* name, const std::string& content) {
    const std::string path = host_board_state_path(name);
    if(path.empty()) return false;
    const std::string temporary = path + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if(fd < 0) return false;
    size_t written = 0;
    while(written < content.size()) {
        const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if(n <= 0) break;
        written += static_cast<size_t>(n);
    }
    // Synced before the rename, so the name never moves to unwritten data; after a short write or
    // failed sync the old file stays.
    const bool ok = written == content.size() && ::fsync(fd) == 0;
    ::close(fd);
    return ok && std::rename(temporary.c_str(), path.c_str()) == 0;
}
