// The memory card model: its description file, presence, write protection and injected faults.

#include "teko_hal/host_card.h"

#include "teko_hal/host_board.h"

#include "state_file.h"

#include <sys/stat.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>

namespace {

constexpr const char* kCardFolder = "card";
constexpr const char* kDescriptionFile = "card/card.txt";
// Indexed by volume number: 0 is "bkp", 1 is "ext".
constexpr const char* kVolumeFolders[kHostCardVolumeCount] = {"bkp", "ext"};
// The layout this system's partitioning writes: the first partition 256 MiB, the second the rest.
constexpr uint64_t kFirstPartitionSectors = 524288;
constexpr const char* kDefaultLabel = "Gantrix SD";

// Settings that live for the process and are not saved. The mutex guards the flags and the fault
// map, whose keys are folded paths; the latency is atomic and is read without the lock.
struct CardState {
    std::mutex mutex;
    bool present = true;
    bool write_protect = false;
    std::map<std::string, unsigned> faults;
    std::atomic<uint32_t> latency_us{0};
};

CardState& card() {
    static CardState* instance = new CardState();
    return *instance;
}

std::string fold(const char* text) {
    std::string out;
    // The cast matters: tolower is undefined for negative values, which a plain char can hold for
    // bytes above 127.
    for(const char* c = text; *c; c++) out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(*c))));
    return out;
}

// These names are also the values stored in the description file, so changing one makes existing
// files read as having no file system.
const char* fs_name(HostCardFs fs) {
    switch(fs) {
    case HostCardFsFat12:
        return "FAT12";
    case HostCardFsFat16:
        return "FAT16";
    case HostCardFsFat32:
        return "FAT32";
    case HostCardFsExfat:
        return "EXFAT";
    default:
        return "NONE";
    }
}

HostCardFs fs_from_name(const std::string& name) {
    // Tries each file system until its name matches, so the enumerators from FAT12 to exFAT must
    // stay consecutive. The match is case-sensitive, and an unknown name gives HostCardFsNone.
    for(int fs = HostCardFsFat12; fs <= HostCardFsExfat; fs++) {
        if(name == fs_name(static_cast<HostCardFs>(fs))) return static_cast<HostCardFs>(fs);
    }
    return HostCardFsNone;
}

bool folder_exists(const std::string& path) {
    // lstat does not follow links, so a symbolic link to a folder does not count as a folder.
    struct stat st{};
    return !path.empty() && lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void default_layout(HostCardDescription* d, uint8_t volume) {
    HostCardVolume& v = d->volumes[volume];
    // Volume 1 gets what the first partition leaves. A card of 1000000 sectors gives it 1000000 -
    // 524288 = 475712, and a card no larger than the first partition gives it 0 instead of
    // wrapping around.
    v.sectors = volume == 0 ? kFirstPartitionSectors
                            : (d->sectors > kFirstPartitionSectors ? d->sectors - kFirstPartitionSectors : 0);
    v.fs = HostCardFsExfat;
    v.sectors_per_cluster = 0;
    v.label = kDefaultLabel;
}

uint64_t number(const std::string& text) {
    // Base 0 takes the base from the prefix: "0x1b" is 27 and "010" is 8. Text that does not start
    // with a number gives 0.
    return std::strtoull(text.c_str(), nullptr, 0);
}

// Sets one field from a line of the description file. Unknown keys are ignored, and the OEM id and
// product name are cut to 2 and 5 characters.
void apply(HostCardDescription* d, const std::string& key, const std::string& value) {
    if(key == "sectors") d->sectors = number(value);
    else if(key == "manufacturer_id") d->manufacturer_id = static_cast<uint8_t>(number(value));
    else if(key == "oem_id") d->oem_id = value.substr(0, 2);
    else if(key == "product_name") d->product_name = value.substr(0, 5);
    else if(key == "revision") {
        // "2.1" gives major 2 and minor 1. Without a dot the whole text is the major number and
        // the minor is 0.
        const size_t dot = value.find('.');
        d->revision_major = static_cast<uint8_t>(number(value.substr(0, dot)));
        d->revision_minor = dot == std::string::npos ? 0 : static_cast<uint8_t>(number(value.substr(dot + 1)));
    } else if(key == "serial") d->serial = static_cast<uint32_t>(number(value));
    else if(key == "month") d->month = static_cast<uint8_t>(number(value));
    else if(key == "year") d->year = static_cast<uint16_t>(number(value));
    else if(key.size() > 7 && key.compare(0, 6, "volume") == 0 && key[7] == '_') {
        // For "volume1_fs" the digit at position 6 gives index 1 and the field is "fs". A
        // character below '0' wraps to a huge unsigned value, so the single range check rejects it
        // too.
        const unsigned index = static_cast<unsigned>(key[6] - '0');
        if(index >= kHostCardVolumeCount) return;
        HostCardVolume& v = d->volumes[index];
        const std::string field = key.substr(8);
        if(field == "sectors") v.sectors = number(value);
        else if(field == "fs") v.fs = fs_from_name(value);
        else if(field == "cluster") v.sectors_per_cluster = static_cast<uint32_t>(number(value));
        else if(field == "label") v.label = value;
    }
}

}  // namespace

// Returns an empty path for an unknown volume and for a board that keeps no state.
std::string host_card_volume_path(uint8_t volume) {
    if(volume >= kHostCardVolumeCount) return {};
    const std::string path = host_board_state_path(kCardFolder);
    return path.empty() ? path : path + "/" + kVolumeFolders[volume];
}

HostCardDescription host_card_read_description(void) {
    HostCardDescription d;
    const auto content = state_file_read(kDescriptionFile);
    if(!content) {
        // Without a description file, the folders decide: each volume whose folder exists gets the
        // default layout. Once the file exists, the folders are no longer consulted here.
        for(uint8_t v = 0; v < kHostCardVolumeCount; v++) {
            if(folder_exists(host_card_volume_path(v))) default_layout(&d, v);
        }
        return d;
    }
    std::istringstream lines(*content);
    std::string line;
    while(std::getline(lines, line)) {
        if(line.empty() || line[0] == '#') continue;
        // Splits at the first '=', so a label may itself contain that character.
        const size_t eq = line.find('=');
        if(eq == std::string::npos) continue;
        apply(&d, line.substr(0, eq), line.substr(eq + 1));
    }
    return d;
}

bool host_card_write_description(const HostCardDescription& d) {
    const std::string folder = host_board_state_path(kCardFolder);
    if(folder.empty()) return false;
    // The result is ignored because the folder usually exists already.
    mkdir(folder.c_str(), 0755);
    std::ostringstream out;
    out << "# Simulated memory card: identity and partition table\n";
    out << "sectors=" << d.sectors << "\n";
    // The "0x" must be written, since number() picks the base from it. std::hex stays in force on
    // the stream, so std::dec has to follow or the later numbers would come out in hexadecimal.
    out << "manufacturer_id=0x" << std::hex << unsigned(d.manufacturer_id) << std::dec << "\n";
    out << "oem_id=" << d.oem_id << "\n";
    out << "product_name=" << d.product_name << "\n";
    out << "revision=" << unsigned(d.revision_major) << "." << unsigned(d.revision_minor) << "\n";
    out << "serial=0x" << std::hex << d.serial << std::dec << "\n";
    out << "month=" << unsigned(d.month) << "\n";
    out << "year=" << d.year << "\n";
    for(unsigned v = 0; v < kHostCardVolumeCount; v++) {
        const HostCardVolume& vol = d.volumes[v];
        out << "volume" << v << "_sectors=" << vol.sectors << "\n";
        out << "volume" << v << "_fs=" << fs_name(vol.fs) << "\n";
        out << "volume" << v << "_cluster=" << vol.sectors_per_cluster << "\n";
        out << "volume" << v << "_label=" << vol.label << "\n";
    }
    return state_file_write(kDescriptionFile, out.str());
}

bool host_card_create_default(void) {
    // Starts from the current description so that the card's identity and size survive; only the
    // volume layouts are reset.
    HostCardDescription d = host_card_read_description();
    for(uint8_t v = 0; v < kHostCardVolumeCount; v++) {
        default_layout(&d, v);
        const std::string path = host_card_volume_path(v);
        if(path.empty()) return false;
        mkdir(host_board_state_path(kCardFolder).c_str(), 0755);
        // A failed mkdir is accepted if the folder is already there, so the call can be repeated
        // and keeps the files in it.
        if(mkdir(path.c_str(), 0755) != 0 && !folder_exists(path)) return false;
    }
    return host_card_write_description(d);
}

bool host_card_install_assets(const std::string& from) {
    const std::string ext = host_card_volume_path(1);
    // Without an ext volume there is nothing to install to, and this counts as success.
    if(ext.empty() || !folder_exists(ext)) return true;
    namespace fs = std::filesystem;
    std::error_code error;
    // Files already on the card are replaced only if the source is newer. Failures arrive in error
    // instead of being thrown.
    fs::copy(from, ext + "/apps_assets", fs::copy_options::recursive | fs::copy_options::update_existing, error);
    return !error;
}

void host_card_set_present(bool present) {
    std::lock_guard<std::mutex> lock(card().mutex);
    card().present = present;
}

bool host_card_is_present(void) {
    // The card's contents live in the state folder, so a board without one has no card, whatever
    // the present flag says.
    if(host_board_config().state_dir.empty()) return false;
    std::lock_guard<std::mutex> lock(card().mutex);
    return card().present;
}

void host_card_set_write_protect(bool on) {
    std::lock_guard<std::mutex> lock(card().mutex);
    card().write_protect = on;
}

bool host_card_is_write_protected(void) {
    std::lock_guard<std::mutex> lock(card().mutex);
    return card().write_protect;
}

void host_card_set_file_fault(const char* card_path, unsigned faults) {
    std::lock_guard<std::mutex> lock(card().mutex);
    // Clearing a fault erases its entry instead of storing zero, so the map becomes empty again
    // and lookups can return early.
    if(faults == HostCardFaultNone) card().faults.erase(fold(card_path));
    else card().faults[fold(card_path)] = faults;
}

unsigned host_card_get_file_fault(const char* card_path) {
    std::lock_guard<std::mutex> lock(card().mutex);
    // Skips folding the path in the usual case of no injected faults.
    if(card().faults.empty()) return HostCardFaultNone;
    const auto found = card().faults.find(fold(card_path));
    return found == card().faults.end() ? static_cast<unsigned>(HostCardFaultNone) : found->second;
}

// Resets the faults and the latency. Presence and write protection keep their settings.
void host_card_clear_faults(void) {
    std::lock_guard<std::mutex> lock(card().mutex);
    card().faults.clear();
    card().latency_us = 0;
}

void host_card_set_latency_us(uint32_t latency_us) {
    card().latency_us = latency_us;
}

uint32_t host_card_get_latency_us(void) {
    return card().latency_us;
}
