// Streams made by the host encoder decode back to the original data, for every window and
// lookahead size.

#include <toolbox/compress.h>

#include "heatshrink_test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace {

using heatshrink_test::Bytes;
using heatshrink_test::decode_stream;

// Returns an empty vector if the file cannot be opened, so a caller can't tell that from an empty
// file.
Bytes read_file(const char* path) {
    Bytes data;
    FILE* file = fopen(path, "rb");
    if(!file) return data;
    uint8_t chunk[4096];
    size_t got = 0;
    while((got = fread(chunk, 1, sizeof(chunk), file)) > 0)
        data.insert(data.end(), chunk, chunk + got);
    fclose(file);
    return data;
}

// The same size and seed give the same bytes on each run, so a failure can be repeated.
Bytes random_bytes(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes data(size);
    for(auto& byte : data) byte = static_cast<uint8_t>(rng());
    return data;
}

// Short random words with repeats: text-like data with matches at all distances.
Bytes word_salad(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    static const char* const kWords[] = {
        "the ",
        "window ",
        "lookahead ",
        "stream ",
        "bits ",
        "of ",
        "decoder ",
        "\n",
        "a ",
        "zero ",
        "reference ",
        "literal "};
    Bytes data;
    while(data.size() < size) {
        const char* word = kWords[rng() % std::size(kWords)];
        data.insert(data.end(), word, word + strlen(word));
    }
    // The last word usually runs past the requested size and is cut here.
    data.resize(size);
    return data;
}

// Lines of code: indentation, repeated keywords and names, as a source file has them.
Bytes source_text(size_t size) {
    static const char* const kLines[] = {"#include <cstdint>\n", "namespace {\n", "\n",
        "    for(size_t i = 0; i < count; i++) {\n", "        total += values[i] * weight;\n", "    }\n",
        "    return total;\n", "}  // namespace\n", "uint32_t checksum(const uint8_t* data, size_t size);\n"};
    Bytes text;
    for(size_t i = 0; text.size() < size; i = (i * 5 + 1) % std::size(kLines)) {
        const char* line = kLines[i];
        text.insert(text.end(), line, line + strlen(line));
    }
    text.resize(size);
    return text;
}

struct Sample {
    const char* name;
    Bytes data;
};

// Built on the first call and then shared by all the size pairs, so the costly samples are made
// once and references into the list stay valid.
const std::vector<Sample>& samples() {
    static const std::vector<Sample> kSamples = [] {
        std::vector<Sample> s;
        s.push_back({"empty", {}});
        s.push_back({"one_byte", {0x42}});
        s.push_back({"zeros", Bytes(40000, 0)});
        s.push_back({"random", random_bytes(20000, 1)});
        s.push_back({"text", word_salad(30000, 2)});
        s.push_back({"source_text", source_text(30000)});
        Bytes binary = read_file("/proc/self/exe");
        // The running executable serves as real binary data, capped at 200000 bytes to limit the
        // time per size pair. Where that path does not exist, the sample is simply empty.
        binary.resize(std::min<size_t>(binary.size(), 200000));
        s.push_back({"binary", binary});
        return s;
    }();
    return kSamples;
}

// Looks the sample up by name; renaming "text" in the list would abort the run here.
const Bytes& text_sample() {
    for(const Sample& sample : samples()) {
        if(strcmp(sample.name, "text") == 0) return sample.data;
    }
    std::abort();
}

struct Sizes {
    unsigned window;
    unsigned lookahead;
};

// Lists the 78 pairs from 4/3 to 15/14, with the lookahead at least 3 and below the window.
std::vector<Sizes> all_sizes() {
    std::vector<Sizes> sizes;
    for(unsigned w = 4; w <= 15; w++) {
        for(unsigned l = 3; l < w; l++) sizes.push_back({w, l});
    }
    return sizes;
}

class HeatshrinkRoundTripTest : public testing::TestWithParam<Sizes> {};

TEST_P(HeatshrinkRoundTripTest, EncodedDataDecodesBack) {
    const auto [w, l] = GetParam();
    for(const Sample& sample : samples()) {
        Bytes encoded;
        ASSERT_TRUE(heatshrink_encode(sample.data, w, l, &encoded));
        // The chunk of 777 bytes does not divide the 1024-byte buffer or the 4096-byte output, so
        // symbols are split at shifting places.
        const auto result = decode_stream(encoded, w, l, 1024, 777, 4096);
        ASSERT_EQ(result.finish, HeatshrinkFinishDone) << sample.name;
        // Finish is checked as well as the bytes, because the encoder's padding must be accepted
        // as the end of the stream.
        ASSERT_EQ(result.output, sample.data) << sample.name;
    }
}

TEST_P(HeatshrinkRoundTripTest, ThroughTheStreamDecoder) {
    const auto [w, l] = GetParam();
    const Bytes& plain = text_sample(); // text
    Bytes encoded;
    ASSERT_TRUE(heatshrink_encode(plain, w, l, &encoded));

    // Gives as much as is asked for, unlike a source with short reads, and returns 0 at the end.
    // It must outlive the decoder, which holds a pointer to it through the callback context.
    struct Source {
        const Bytes* data;
        size_t position;
        static int32_t read(void* context, uint8_t* buffer, size_t size) {
            auto* self = static_cast<Source*>(context);
            const size_t n = std::min(size, self->data->size() - self->position);
            memcpy(buffer, self->data->data() + self->position, n);
            self->position += n;
            return static_cast<int32_t>(n);
        }
    } source{&encoded, 0};
    const CompressConfigHeatshrink config = {
        static_cast<uint16_t>(w), static_cast<uint16_t>(l), 16384};
    CompressStreamDecoder* decoder =
        compress_stream_decoder_alloc(CompressTypeHeatshrink, &config, &Source::read, &source);
    ASSERT_NE(decoder, nullptr);
    Bytes out(plain.size());
    // One read asks for exactly the original length, so it succeeds only if the decoder refills
    // its input repeatedly within the call.
    EXPECT_TRUE(compress_stream_decoder_read(decoder, out.data(), out.size()));
    EXPECT_EQ(out, plain);
    compress_stream_decoder_free(decoder);
}

INSTANTIATE_TEST_SUITE_P(
    AllSizes,
    HeatshrinkRoundTripTest,
    testing::ValuesIn(all_sizes()),
    [](const testing::TestParamInfo<Sizes>& param_info) {
        // Gives names such as w8_l4. GoogleTest accepts letters, digits and underscores here and
        // needs each name to be unique, hence both sizes.
        return "w" + std::to_string(param_info.param.window) + "_l" +
               std::to_string(param_info.param.lookahead);
    }
);

TEST(HeatshrinkEncoderTest, CompressesRepetitiveData) {
    Bytes encoded;
    ASSERT_TRUE(heatshrink_encode(Bytes(40000, 0), 8, 4, &encoded));
    // With the longest matches 40000 zeros take 2500 references, or 32500 bits, about 4063 bytes.
    // The limit of 5000 leaves room for a less perfect start.
    EXPECT_LT(encoded.size(), 40000u / 8); // 13 bits per 16 bytes
    ASSERT_TRUE(heatshrink_encode(text_sample(), 11, 4, &encoded));
    // An 11-bit window reaches back 2048 bytes, enough for the dozen words of this sample to recur
    // many times.
    EXPECT_LT(encoded.size(), text_sample().size() / 2);
}

TEST(HeatshrinkEncoderTest, RefusesSizesTheFormatDoesNotAllow) {
    Bytes encoded;
    const Bytes data{1, 2, 3};
    // In turn: a window below 4, a window above 15, a lookahead equal to the window, and a
    // lookahead below 3.
    EXPECT_FALSE(heatshrink_encode(data, 3, 3, &encoded));
    EXPECT_FALSE(heatshrink_encode(data, 16, 4, &encoded));
    EXPECT_FALSE(heatshrink_encode(data, 8, 8, &encoded));
    EXPECT_FALSE(heatshrink_encode(data, 8, 2, &encoded));
}

} // namespace
