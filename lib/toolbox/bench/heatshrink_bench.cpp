// Decompression throughput of the compressed stream reader (bytes_per_second is decompressed
// data). The reader is set up as for compressed archives: 16 KiB input buffer, 512-byte reads.

#include <toolbox/compress.h>

#include <heatshrink/encoder.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kDataSize = 1 << 20;
constexpr uint16_t kInputBuffer = 16384;
// The data size is a multiple of this, 1048576 / 512 = 2048 reads per pass, so the last read ends
// exactly at the end of the stream instead of asking for more than is left.
constexpr size_t kReadSize = 512;

enum DataKind { kBinary, kRandom, kZeros };

// This program's own image, repeated up to the data size: real machine code and tables.
Bytes binary_data() {
    Bytes image;
    if(FILE* file = fopen("/proc/self/exe", "rb")) {
        uint8_t chunk[4096];
        size_t got = 0;
        while(image.size() < kDataSize && (got = fread(chunk, 1, sizeof(chunk), file)) > 0) {
            image.insert(image.end(), chunk, chunk + got);
        }
        fclose(file);
    }
    Bytes data;
    // Whole copies are appended until the size is reached, then the surplus is cut: an image of
    // 300000 bytes goes in four times and 1200000 bytes become 1048576. An unreadable image skips
    // the loop, which could otherwise never end, and gives empty data.
    while(!image.empty() && data.size() < kDataSize)
        data.insert(data.end(), image.begin(), image.end());
    if(data.size() > kDataSize) data.erase(data.begin() + kDataSize, data.end());
    return data;
}

Bytes random_data() {
    // The fixed seed gives the same bytes on every run, so results stay comparable.
    std::mt19937 rng(5);
    Bytes data;
    data.reserve(kDataSize);
    for(size_t i = 0; i < kDataSize; i++) data.push_back(static_cast<uint8_t>(rng()));
    return data;
}

Bytes make_data(DataKind kind) {
    switch(kind) {
    case kBinary:
        return binary_data();
    case kRandom:
        return random_data();
    case kZeros:
        break;
    }
    return Bytes(kDataSize);
}

struct Source {
    const Bytes* data;
    size_t position;

    static int32_t read(void* context, uint8_t* buffer, size_t size) {
        auto* self = static_cast<Source*>(context);
        // At the end of the data this gives 0, which the reader takes as the end of the source.
        const size_t n = std::min(size, self->data->size() - self->position);
        memcpy(buffer, self->data->data() + self->position, n);
        self->position += n;
        return static_cast<int32_t>(n);
    }
};

void BM_HeatshrinkDecode(benchmark::State& state, DataKind kind) {
    const auto window = static_cast<uint16_t>(state.range(0));
    const auto lookahead = static_cast<uint16_t>(state.range(1));
    const Bytes plain = make_data(kind);
    if(plain.empty()) {
        state.SkipWithError("no data");
        return;
    }
    Bytes encoded;
    // Encoding happens before the timed loop, so only decoding is measured.
    if(!heatshrink_encode(plain, window, lookahead, &encoded)) {
        state.SkipWithError("encoder refused the sizes");
        return;
    }
    state.counters["ratio"] =
        static_cast<double>(encoded.size()) / static_cast<double>(plain.size());

    Source source{&encoded, 0};
    const CompressConfigHeatshrink config = {window, lookahead, kInputBuffer};
    CompressStreamDecoder* decoder =
        compress_stream_decoder_alloc(CompressTypeHeatshrink, &config, &Source::read, &source);
    uint8_t buffer[kReadSize];
    for(auto _ : state) {
        // Rewinding resets the decoder but not the source, so both are needed: without the next
        // line a second pass would start at the end of the encoded data.
        compress_stream_decoder_rewind(decoder);
        source.position = 0;
        for(size_t done = 0; done < plain.size(); done += kReadSize) {
            if(!compress_stream_decoder_read(decoder, buffer, kReadSize)) {
                state.SkipWithError("decode failed");
                break;
            }
            benchmark::DoNotOptimize(buffer);
        }
    }
    compress_stream_decoder_free(decoder);
    state.SetBytesProcessed(
        static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(plain.size())
    );
}

// The arguments are powers of two: {8, 4} is a 256-byte window with references of up to 16 bytes.
BENCHMARK_CAPTURE(BM_HeatshrinkDecode, binary, kBinary)
    ->ArgNames({"window", "lookahead"})
    ->Args({8, 4})
    ->Args({10, 5})
    ->Args({13, 6})
    ->Args({15, 14})
    ->Unit(benchmark::kMillisecond);
// Random bytes hold few repeats, so this mostly decodes literals, at 9 bits for each byte.
BENCHMARK_CAPTURE(BM_HeatshrinkDecode, random, kRandom)
    ->ArgNames({"window", "lookahead"})
    ->Args({10, 5})
    ->Unit(benchmark::kMillisecond);
// The other extreme: one reference of 1 + 10 + 5 = 16 bits can yield 32 zero bytes.
BENCHMARK_CAPTURE(BM_HeatshrinkDecode, zeros, kZeros)
    ->ArgNames({"window", "lookahead"})
    ->Args({10, 5})
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
