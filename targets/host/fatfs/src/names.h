#pragma once
// FAT names and paths, checked before anything touches the host.

#include "fatfs/fatfs.h"

#include <string>
#include <string_view>
#include <vector>

namespace fatfs {

struct FatPath {
    uint8_t drive = 0;
    std::vector<std::string> components;  // validated, trailing dots and spaces removed; empty: root
};

// Splits and checks a path: FR_INVALID_NAME or FR_INVALID_DRIVE when it is not one.
FatResult parse_path(const char* path, FatPath* out);
// Checks one name and removes its trailing dots and spaces.
FatResult clean_name(std::string_view name, std::string* out);
// True when a host entry name is one a FAT volume could hold, unchanged.
bool host_name_visible(std::string_view name);
// ASCII letter case ignored; other bytes compared as they are.
bool names_equal(std::string_view a, std::string_view b);
// Orders names as directory listings show them.
bool name_less(std::string_view a, std::string_view b);
// "N:/a/b" in lower case: the key of injected card faults.
std::string fault_key(const FatPath& path);

}  // namespace fatfs
