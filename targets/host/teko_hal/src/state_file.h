#pragma once
// Small files of the board state, written atomically (temporary file, then rename).

#include <optional>
#include <string>

std::optional<std::string> state_file_read(const char* name);
bool state_file_write(const char* name, const std::string& content);
