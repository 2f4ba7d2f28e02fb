#pragma once
// A mono 16-bit PCM WAV file written as the samples come; the sizes in its header are filled in
// when it is closed.

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

namespace host_models {

class WavFile {
public:
    WavFile() = default;
    ~WavFile();
    WavFile(const WavFile&) = delete;
    WavFile& operator=(const WavFile&) = delete;

    bool open(const std::string& path, uint32_t sample_rate);
    bool is_open() const { return file_ != nullptr; }
    void write(std::span<const int16_t> samples);
    // Writes the final sizes and closes; false when something could not be written.
    bool close();
    uint64_t samples() const { return samples_; }

private:
    std::FILE* file_ = nullptr;
    uint32_t sample_rate_ = 0;
    uint64_t samples_ = 0;
    bool failed_ = false;
};

}  // namespace host_models
