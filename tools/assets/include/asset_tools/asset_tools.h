#pragma once
// Host-side asset making: PNG pictures to ".bin" images in every colour format the firmware's
// decoder reads, PNG frames to ".anim" animations, and tones to ".snd" sounds.

#include <cstdint>
#include <string>
#include <vector>

namespace asset_tools {

// Straight (not premultiplied) R, G, B, A bytes, rows top to bottom.
struct Rgba {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;
};

// Any PNG (palette, grey, with or without alpha, 16 bit) as RGBA; false with a reason.
bool png_read_rgba(const std::string& path, Rgba* out, std::string* error);
bool png_write_rgba(const std::string& path, const Rgba& picture);

// The ".bin" colour format of a name ("rgb888", "argb8888", "l8", "i4", "a8", "rgb565a8", ...);
// 0 for an unknown name.
uint8_t bin_format_from_name(const std::string& name);
// Every name bin_format_from_name knows.
const std::vector<std::string>& bin_format_names();

// The ".bin" file of a picture: header, palette for indexed formats, rows at the minimum stride.
// Indexed formats need at most 2^bits distinct colours; alpha-only formats keep the alpha.
// `premultiplied` applies to ARGB8888. False with a reason.
bool bin_encode(const Rgba& picture, uint8_t format, bool premultiplied, std::vector<uint8_t>* out, std::string* error);

// The ".anim" file of equally sized frames at `fps`: 3 bytes a pixel (blue, green, red) or 1 (grey),
// transparent pixels over black.
bool anim_encode(const std::vector<Rgba>& frames, uint32_t fps, uint32_t bytes_per_pixel, std::vector<uint8_t>* out,
    std::string* error);

// Sound: 16-bit signed little-endian mono PCM at 44100 samples per second.
constexpr uint32_t kSndSampleRate = 44100;
enum class Wave { Sine, Square, Triangle };
struct Tone {
    double frequency_hz = 880;
    uint32_t duration_ms = 100;
    double volume = 0.5;       // 0 to 1 of full scale
    uint32_t fade_ms = 5;      // in and out, against clicks
    Wave wave = Wave::Sine;
};
// The samples of a sequence of tones (a frequency of 0 is silence), as ".snd" bytes.
std::vector<uint8_t> snd_tones(const std::vector<Tone>& tones);

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace asset_tools
