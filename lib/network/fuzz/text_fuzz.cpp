// Coverage-guided fuzzing of URL decoding, Base64, glob matching and path checks.
#include <network/net_text.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    char small[16];
    net_url_decode(text, small, sizeof(small), true);
    char out[64];
    net_base64_decode(text, out, sizeof(out));
    const size_t half = size / 2;
    net_match(text.substr(0, half), text.substr(half));
    net_path_is_sane(text);
    return 0;
}
