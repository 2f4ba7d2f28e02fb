// libFuzzer target for the heatshrink decoder and the compressed stream reader.
// Input: window bits, lookahead bits, input buffer size, read size, then the stream itself.

#include <toolbox/compress.h>
#include <toolbox/heatshrink_decoder.h>

#include <teko/core/check.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace {

// Input for the stream decoder's read callback. The position stays at or below the size, and piece
// must be at least 1, because a return of 0 stands for the end of the data.
struct Source {
    const uint8_t* data;
    size_t size;
    size_t position;
    size_t piece;

    static int32_t read(void* context, uint8_t* buffer, size_t size) {
        auto* self = static_cast<Source*>(context);
        // The smallest of the bytes left, the room offered and the piece size wins. Short reads in
        // the middle of the data are intended.
        size_t n = self->size - self->position;
        if(n > size) n = size;
        if(n > self->piece) n = self->piece;
        memcpy(buffer, self->data + self->position, n);
        self->position += n;
        return static_cast<int32_t>(n);
    }
};

// The low-level interface with a small output buffer: must reach Done or Truncated.
void fuzz_decoder(
    uint8_t window, uint8_t lookahead, uint16_t buffer_size, const uint8_t* data, size_t size
) {
    HeatshrinkDecoder* decoder = heatshrink_decoder_alloc(buffer_size, window, lookahead);
    // Sizes outside the format and a zero-length buffer are refused here; both can come from the
    // fuzz input.
    if(!decoder) return;
    uint8_t out[61];
    size_t pos = 0;
    while(pos < size) {
        size_t taken = 0;
        // Sink must succeed each time round, since the poll loop below has emptied the decoder as
        // far as the input allows and so made room. A Full result would mean that it stopped too
        // early.
        teko_check(
            heatshrink_decoder_sink(decoder, data + pos, size - pos, &taken) == HeatshrinkSinkOk
        );
        pos += taken;
        size_t produced = 0;
        while(heatshrink_decoder_poll(decoder, out, sizeof(out), &produced) == HeatshrinkPollMore) {
        }
    }
    HeatshrinkFinishResult finish = heatshrink_decoder_finish(decoder);
    // More means output is still waiting, so poll and ask again until finish gives a final answer.
    while(finish == HeatshrinkFinishMore) {
        size_t produced = 0;
        heatshrink_decoder_poll(decoder, out, sizeof(out), &produced);
        finish = heatshrink_decoder_finish(decoder);
    }
    teko_check(finish == HeatshrinkFinishDone || finish == HeatshrinkFinishTruncated);
    heatshrink_decoder_free(decoder);
}

void fuzz_stream(
    uint16_t window,
    uint16_t lookahead,
    uint16_t buffer_size,
    size_t read_size,
    const uint8_t* data,
    size_t size
) {
    // The piece size follows from the input length, 1 to 97 bytes: 100 bytes of stream are handed
    // out 4 at a time.
    Source source{data, size, 0, 1 + size % 97};
    const CompressConfigHeatshrink config = {window, lookahead, buffer_size};
    CompressStreamDecoder* decoder =
        compress_stream_decoder_alloc(CompressTypeHeatshrink, &config, &Source::read, &source);
    if(!decoder) return;
    const auto buffer = std::make_unique<uint8_t[]>(read_size);
    for(int pass = 0; pass < 2; pass++) {
        // Reads alternate with forward seeks of changing length, for example 9, 28, 85, 256 from a
        // read size of 9. A read or seek that fails ends the pass.
        size_t target = read_size;
        while(compress_stream_decoder_read(decoder, buffer.get(), read_size)) {
            if(!compress_stream_decoder_seek(
                   decoder, compress_stream_decoder_tell(decoder) + target
               ))
                break;
            target = (target * 3 + 1) % 4096;
        }
        compress_stream_decoder_rewind(decoder);
        // The callback offers no way to seek, so the source has to be set back by hand along with
        // the decoder before the second pass.
        source.position = 0;
    }
    compress_stream_decoder_free(decoder);
}

} // namespace

// The first four bytes choose the settings: 8, 4, 64, 3 give window 8, lookahead 4, a 64-byte
// buffer and reads of 1 + 3 * 8 = 25. The modulo of 17 lets sizes just outside the format through
// too.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size < 4) return 0;
    const uint8_t window = data[0] % 17;
    const uint8_t lookahead = data[1] % 17;
    const uint16_t buffer_size = data[2];
    const size_t read_size = 1 + data[3] * 8;
    data += 4;
    size -= 4;
    fuzz_decoder(window, lookahead, buffer_size, data, size);
    fuzz_stream(window, lookahead, buffer_size, read_size, data, size);
    return 0;
}
