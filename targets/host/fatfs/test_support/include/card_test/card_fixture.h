#pragma once
// Test helpers: a board state folder of its own with a memory card in it.

#include <cstdint>
#include <optional>
#include <string>

namespace card_test {

// A fresh state folder under /tmp that the board uses while this object lives; the card model's
// controls (presence, write protect, faults) start from their defaults. With `partitioned`, the
// card has both volumes formatted and empty.
class TempBoardState {
public:
    explicit TempBoardState(bool partitioned = true);
    ~TempBoardState();
    TempBoardState(const TempBoardState&) = delete;
    TempBoardState& operator=(const TempBoardState&) = delete;

    const std::string& path() const {
        return path_;
    }
    // Host path of a volume folder, or of a file inside it ("a/b.txt").
    std::string volume(uint8_t index, const std::string& relative = "") const;

private:
    std::string path_;
    std::string previous_state_dir_;
};

bool write_host_file(const std::string& path, const std::string& content);
std::optional<std::string> read_host_file(const std::string& path);
bool host_path_exists(const std::string& path);
// Removes a host folder tree without following links.
void remove_host_tree(const std::string& path);

}  // namespace card_test
