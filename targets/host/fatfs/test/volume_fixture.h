/*
 * Gives each test a mounted card and short helpers over the FAT calls. SetUp mounts one volume
 * object per drive and TearDown takes them down again, while the helpers wrap open, write, read
 * and list so that a test can compare an outcome in one line. Handles are owned by pointers that
 * close them on leaving scope.
 */
#pragma once
// A card with both volumes mounted through the FAT calls.

#include "card_test/card_fixture.h"
#include "fatfs/fatfs.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace fatfs_test {

// Closes before freeing, because the close still needs the object. It also runs after a failed
// open, since open() returns the handle either way.
struct FileDeleter {
    void operator()(FatFile* file) const {
        fat_close(file);
        fat_file_free(file);
    }
};
using FilePtr = std::unique_ptr<FatFile, FileDeleter>;

struct DirDeleter {
    void operator()(FatDir* dir) const {
        fat_closedir(dir);
        fat_dir_free(dir);
    }
};
using DirPtr = std::unique_ptr<FatDir, DirDeleter>;

class VolumeTest : public testing::Test {
protected:
    explicit VolumeTest(bool partitioned = true)
        : state_(partitioned) {
    }
    void SetUp() override {
        for(uint8_t i = 0; i < kFatVolumeCount; i++) {
            volumes_[i] = fat_volume_alloc();
            // Builds the drive path from the index, so 1 gives "1:/". One digit is enough only for
            // indexes up to 9.
            const char path[] = {static_cast<char>('0' + i), ':', '/', '\0'};
            fat_mount(volumes_[i], path, false);
        }
    }
    void TearDown() override {
        for(uint8_t i = 0; i < kFatVolumeCount; i++) {
            const char path[] = {static_cast<char>('0' + i), ':', '/', '\0'};
            fat_unmount(path);
            fat_volume_free(volumes_[i]);
        }
    }

    static FilePtr open(const char* path, uint8_t mode, FatResult* result = nullptr) {
        FilePtr file(fat_file_alloc());
        const FatResult r = fat_open(file.get(), path, mode);
        if(result) *result = r;
        return file;
    }
    static FatResult write_file(const char* path, const std::string& content) {
        FatResult result;
        FilePtr file = open(path, FatModeWrite | FatModeCreateAlways, &result);
        if(result != FR_OK) return result;
        uint32_t written = 0;
        result = fat_write(file.get(), content.data(), static_cast<uint32_t>(content.size()), &written);
        // A short write can come with FR_OK, so the count is compared too and a shortfall becomes
        // FR_DENIED.
        if(result == FR_OK && written != content.size()) return FR_DENIED;
        // Closing here lets a close error reach the caller; the deleter then calls fat_close
        // again.
        return result == FR_OK ? fat_close(file.get()) : result;
    }
    static std::string read_file(const char* path) {
        FatResult result;
        FilePtr file = open(path, FatModeRead, &result);
        if(result != FR_OK) return "<error " + std::to_string(result) + ">";
        std::string content(static_cast<size_t>(fat_size(file.get())), '\0');
        uint32_t read = 0;
        fat_read(file.get(), content.data(), static_cast<uint32_t>(content.size()), &read);
        content.resize(read);
        return content;
    }
    static std::vector<std::string> list(const char* path) {
        std::vector<std::string> names;
        DirPtr dir(fat_dir_alloc());
        if(fat_opendir(dir.get(), path) != FR_OK) return {"<error>"};
        FatFileInfo info{};
        // An empty name with FR_OK marks the end of the folder.
        while(fat_readdir(dir.get(), &info) == FR_OK && info.name[0]) {
            names.push_back(std::string(info.name) + ((info.attrib & kFatAttribDirectory) ? "/" : ""));
        }
        return names;
    }

    // Constructed before SetUp and destroyed after TearDown, so the host folder outlives the
    // mounts.
    card_test::TempBoardState state_;
    FatVolume* volumes_[kFatVolumeCount] = {};
};

}  // namespace fatfs_test
