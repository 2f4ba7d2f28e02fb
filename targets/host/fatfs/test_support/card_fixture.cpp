/*
 * Points the host board at a fresh temporary folder for the life of one object, then restores the
 * previous folder and deletes the temporary one. The card controls lie outside the object, so they
 * are reset at both ends; otherwise a removed card or a fault could carry over into the next test.
 * The file helpers use plain host paths and bypass the FAT calls.
 */
#include "card_test/card_fixture.h"

#include "teko_hal/host_board.h"
#include "teko_hal/host_card.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace card_test {

namespace {

void reset_card_controls() {
    host_card_set_present(true);
    host_card_set_write_protect(false);
    host_card_clear_faults();
}

void set_state_dir(const std::string& path) {
    // Changes a copy, so the other board settings stay as they were.
    HostBoardConfig config = host_board_config();
    config.state_dir = path;
    host_board_configure(config);
}

}  // namespace

TempBoardState::TempBoardState(bool partitioned)
    : previous_state_dir_(host_board_config().state_dir) {
    char pattern[] = "/tmp/dova-card-XXXXXX";
    const char* made = mkdtemp(pattern);
    path_ = made ? made : "";
    set_state_dir(path_);
    reset_card_controls();
    // Must follow set_state_dir, or the card would be created in the previous folder.
    if(partitioned) host_card_create_default();
}

TempBoardState::~TempBoardState() {
    reset_card_controls();
    set_state_dir(previous_state_dir_);
    if(!path_.empty()) remove_host_tree(path_);
}

std::string TempBoardState::volume(uint8_t index, const std::string& relative) const {
    const std::string folder = path_ + "/card/" + (index == 0 ? "bkp" : "ext");
    return relative.empty() ? folder : folder + "/" + relative;
}

bool write_host_file(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    return static_cast<bool>(out);
}

std::optional<std::string> read_host_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if(!in) return std::nullopt;
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

bool host_path_exists(const std::string& path) {
    struct stat st{};
    // lstat does not follow links, so a broken link still counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

void remove_host_tree(const std::string& path) {
    std::error_code error;
    // The error_code overload reports failures without throwing, which matters because the
    // destructor calls this.
    std::filesystem::remove_all(path, error);
}

}  // namespace card_test
