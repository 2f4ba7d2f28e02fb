// heatshrink -e|-d -w <window> -l <lookahead> [in] [out]
// Compresses (-e) or decompresses (-d) a raw heatshrink stream. Without file names, or with
// "-", standard input and output are used.

#include <heatshrink/encoder.h>
#include <toolbox/heatshrink_decoder.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace {

constexpr size_t kChunk = 4096;
constexpr uint16_t kDecoderInputBuffer = 4096;

enum class Mode { None, Encode, Decode };

// The -1 stands for a size not given; main refuses negative sizes, so both -w and -l are required.
struct Options {
    Mode mode = Mode::None;
    long window = -1;
    long lookahead = -1;
    const char* in_path = nullptr;
    const char* out_path = nullptr;
};

void usage() {
    fprintf(
        stderr,
        "usage: heatshrink -e|-d -w <window> -l <lookahead> [in] [out]\n"
        "  -e  compress, -d  decompress\n"
        "  -w  window size in bits (4..15)\n"
        "  -l  lookahead size in bits (3..window-1)\n"
        "  in, out: file names; missing or \"-\" means standard input/output\n"
    );
}

// The whole text has to be a number: "12x" fails because parsing stops at the x, and an empty text
// because nothing is consumed. errno is cleared first since strtol sets it on overflow but does
// not reset it. On failure the value stays untouched.
bool parse_number(const char* text, long* value) {
    char* end = nullptr;
    errno = 0;
    const long parsed = strtol(text, &end, 10);
    if(errno != 0 || end == text || *end != '\0') return false;
    *value = parsed;
    return true;
}

bool parse_options(int argc, char** argv, Options* options) {
    std::vector<const char*> files;
    for(int i = 1; i < argc; i++) {
        const std::string_view arg = argv[i];
        if(arg == "-e" || arg == "-d") {
            const Mode mode = arg == "-e" ? Mode::Encode : Mode::Decode;
            // Repeating the same mode is accepted, while mixing -e and -d is an error.
            if(options->mode != Mode::None && options->mode != mode) return false;
            options->mode = mode;
        } else if(arg == "-w" || arg == "-l") {
            if(i + 1 >= argc) return false;
            long* target = arg == "-w" ? &options->window : &options->lookahead;
            // Steps over the value as well, so the loop does not take it for a file name.
            if(!parse_number(argv[++i], target)) return false;
        } else if(arg.size() > 1 && arg[0] == '-') {
            // Refuses unknown options, including joined ones such as "-w8". A lone "-" is too
            // short to get here and counts as a file name.
            return false;
        } else {
            files.push_back(argv[i]);
        }
    }
    if(files.size() > 2 || options->mode == Mode::None) return false;
    if(!files.empty()) options->in_path = files[0];
    if(files.size() > 1) options->out_path = files[1];
    return true;
}

bool is_std_stream(const char* path) {
    return path == nullptr || strcmp(path, "-") == 0;
}

// Standard streams belong to the process, so they are left open when the pointer goes away.
struct FileCloser {
    void operator()(FILE* file) const {
        if(file != stdin && file != stdout) fclose(file);
    }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// Reports a failed open itself and returns an empty pointer, so callers only need to exit with 1.
FilePtr open_file(const char* path, bool for_write) {
    if(is_std_stream(path)) return FilePtr(for_write ? stdout : stdin);
    FILE* file = fopen(path, for_write ? "wb" : "rb");
    if(!file) fprintf(stderr, "heatshrink: %s: %s\n", path, strerror(errno));
    return FilePtr(file);
}

bool write_all(FILE* out, const uint8_t* data, size_t size) {
    return size == 0 || fwrite(data, 1, size, out) == size;
}

bool read_all(FILE* in, std::vector<uint8_t>* data) {
    uint8_t chunk[kChunk];
    size_t got = 0;
    while((got = fread(chunk, 1, sizeof(chunk), in)) > 0)
        data->insert(data->end(), chunk, chunk + got);
    // fread returns 0 both at the end and on an error; only ferror tells them apart.
    return !ferror(in);
}

// The output is opened only after the whole input is read, so "in" and "out" may be one file.
int encode(FILE* in, const Options& options) {
    std::vector<uint8_t> input;
    if(!read_all(in, &input)) {
        fprintf(stderr, "heatshrink: read error\n");
        return 1;
    }
    std::vector<uint8_t> output;
    if(!heatshrink_encode(
           input,
           static_cast<unsigned>(options.window),
           static_cast<unsigned>(options.lookahead),
           &output
       )) {
        // main has already checked the window and lookahead, so the input's length is the only
        // reason left for a refusal.
        fprintf(stderr, "heatshrink: input too large\n");
        return 1;
    }
    FilePtr out = open_file(options.out_path, true);
    if(!out) return 1;
    // Buffered bytes may fail only when they are flushed, and the closer ignores the result of
    // fclose, so the flush has to be checked here.
    if(!write_all(out.get(), output.data(), output.size()) || fflush(out.get()) != 0) {
        fprintf(stderr, "heatshrink: write error\n");
        return 1;
    }
    return 0;
}

// Polls until the decoder wants more input, writing everything it produces.
bool drain(HeatshrinkDecoder* decoder, FILE* out) {
    uint8_t buffer[kChunk];
    HeatshrinkPollResult result = HeatshrinkPollMore;
    while(result == HeatshrinkPollMore) {
        size_t produced = 0;
        result = heatshrink_decoder_poll(decoder, buffer, sizeof(buffer), &produced);
        // Writes before looking at the result again, because the last poll may also have produced
        // bytes.
        if(result == HeatshrinkPollErrorNull || !write_all(out, buffer, produced)) return false;
    }
    return true;
}

// Works chunk by chunk instead of holding the whole input. The output is opened, and so emptied,
// before anything is read, so input and output must be different files.
int decode(FILE* in, const Options& options) {
    FilePtr out_file = open_file(options.out_path, true);
    if(!out_file) return 1;
    FILE* out = out_file.get();
    std::unique_ptr<HeatshrinkDecoder, decltype(&heatshrink_decoder_free)> decoder(
        heatshrink_decoder_alloc(
            kDecoderInputBuffer,
            static_cast<uint8_t>(options.window),
            static_cast<uint8_t>(options.lookahead)
        ),
        &heatshrink_decoder_free
    );
    if(!decoder) return 1;

    uint8_t chunk[kChunk];
    size_t got = 0;
    while((got = fread(chunk, 1, sizeof(chunk), in)) > 0) {
        size_t offset = 0;
        // The decoder may take only part of the chunk. Draining after each sink makes room for the
        // rest, and offset remembers how far it got.
        while(offset < got) {
            size_t taken = 0;
            if(heatshrink_decoder_sink(decoder.get(), chunk + offset, got - offset, &taken) ==
               HeatshrinkSinkErrorNull) {
                return 1;
            }
            offset += taken;
            if(!drain(decoder.get(), out)) {
                fprintf(stderr, "heatshrink: write error\n");
                return 1;
            }
        }
    }
    if(ferror(in)) {
        fprintf(stderr, "heatshrink: read error\n");
        return 1;
    }
    // The end of the input does not mean the end of the output: the decoder may still hold data,
    // so finish and drain alternate until it reports that it is done or that the stream was cut
    // short.
    for(;;) {
        switch(heatshrink_decoder_finish(decoder.get())) {
        case HeatshrinkFinishDone:
            // Success is reported only once the buffered output has really been handed over.
            if(fflush(out) != 0) {
                fprintf(stderr, "heatshrink: write error\n");
                return 1;
            }
            return 0;
        case HeatshrinkFinishMore:
            if(!drain(decoder.get(), out)) return 1;
            break;
        case HeatshrinkFinishTruncated:
            fprintf(stderr, "heatshrink: compressed input is truncated\n");
            return 1;
        case HeatshrinkFinishErrorNull:
            return 1;
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if(!parse_options(argc, argv, &options)) {
        usage();
        // Exit code 2 means a wrong command line; failures while running give 1.
        return 2;
    }
    // The range is checked before the casts to uint8_t, since a window of 260 would otherwise wrap
    // to 4 and pass as valid.
    if(options.window < 0 || options.lookahead < 0 || options.window > UINT8_MAX ||
       options.lookahead > UINT8_MAX ||
       !heatshrink_params_valid(
           static_cast<uint8_t>(options.window), static_cast<uint8_t>(options.lookahead)
       )) {
        fprintf(stderr, "heatshrink: window must be 4..15 bits and lookahead 3..window-1 bits\n");
        usage();
        return 2;
    }

    FilePtr in = open_file(options.in_path, false);
    if(!in) return 1;
    return options.mode == Mode::Encode ? encode(in.get(), options) : decode(in.get(), options);
}
