/*
 * Writes 16-bit mono PCM behind a 44-byte header. open() puts down a header with zero sizes to
 * reserve its place, write() appends little-endian samples, and close() goes back to write the
 * real sizes. failed_ remembers an error from any step until close() reports it.
 */
#include "host_models/wav_file.h"

#include <algorithm>
#include <array>

namespace host_models {

namespace {

constexpr size_t kHeaderSize = 44;
// The RIFF size field counts the data plus the 36 header bytes after it, and must fit in 32 bits.
constexpr uint32_t kMaxDataBytes = 0xFFFFFFFFu - (kHeaderSize - 8);

void put_u32(uint8_t* out, uint32_t value) {
    for(int i = 0; i < 4; i++) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

void put_u16(uint8_t* out, uint16_t value) {
    out[0] = static_cast<uint8_t>(value);
    out[1] = static_cast<uint8_t>(value >> 8);
}

std::array<uint8_t, kHeaderSize> header(uint32_t sample_rate, uint32_t data_bytes) {
    std::array<uint8_t, kHeaderSize> h{};
    std::copy_n("RIFF", 4, h.begin());
    // Four samples are 8 data bytes, so this field holds 44.
    put_u32(&h[4], static_cast<uint32_t>(kHeaderSize - 8) + data_bytes);
    std::copy_n("WAVEfmt ", 8, h.begin() + 8);
    put_u32(&h[16], 16);          // format chunk size
    put_u16(&h[20], 1);           // PCM
    put_u16(&h[22], 1);           // mono
    put_u32(&h[24], sample_rate);
    put_u32(&h[28], sample_rate * 2);
    put_u16(&h[32], 2);           // bytes per frame
    put_u16(&h[34], 16);          // bits per sample
    std::copy_n("data", 4, h.begin() + 36);
    put_u32(&h[40], data_bytes);
    return h;
}

}  // namespace

WavFile::~WavFile() {
    close();
}

bool WavFile::open(const std::string& path, uint32_t sample_rate) {
    close();
    file_ = std::fopen(path.c_str(), "wb");
    if(!file_) return false;
    sample_rate_ = sample_rate;
    samples_ = 0;
    const auto h = header(sample_rate, 0);
    failed_ = std::fwrite(h.data(), 1, h.size(), file_) != h.size();
    return !failed_;
}

void WavFile::write(std::span<const int16_t> samples) {
    if(!file_ || samples.empty()) return;
    // A block that would pass the limit is refused whole and fails the file; samples_ stays as it
    // was.
    if((samples_ + samples.size()) * 2 > kMaxDataBytes) {
        failed_ = true;
        return;
    }
    // Converted in pieces of up to 2048 samples, so a block of any length needs no heap memory.
    std::array<uint8_t, 4096> bytes;
    size_t done = 0;
    while(done < samples.size()) {
        const size_t n = std::min(samples.size() - done, bytes.size() / 2);
        for(size_t i = 0; i < n; i++) put_u16(&bytes[2 * i], static_cast<uint16_t>(samples[done + i]));
        if(std::fwrite(bytes.data(), 1, 2 * n, file_) != 2 * n) failed_ = true;
        done += n;
    }
    samples_ += samples.size();
}

bool WavFile::close() {
    if(!file_) return true;
    bool ok = !failed_;
    const auto h = header(sample_rate_, static_cast<uint32_t>(samples_ * 2));
    // After an earlier failure the header keeps its zero sizes.
    ok = ok && std::fseek(file_, 0, SEEK_SET) == 0 && std::fwrite(h.data(), 1, h.size(), file_) == h.size();
    // fclose comes first in the expression so that it runs even when ok is already false; it also
    // flushes, so its result counts.
    ok = (std::fclose(file_) == 0) && ok;
    file_ = nullptr;
    return ok;
}

}  // namespace host_models
