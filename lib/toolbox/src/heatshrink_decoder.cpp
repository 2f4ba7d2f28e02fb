#include <toolbox/heatshrink_decoder.h>

#include <cstring>
#include <memory>

namespace {

enum class State : uint8_t {
    Tag,     // next bit tells literal or back-reference
    Literal, // 8 bits of literal byte
    Index,   // window_sz2 bits of distance minus one
    Count,   // lookahead_sz2 bits of length minus one
    Yield,   // copying a back-reference out of the window
};

} // namespace

// Bits are pulled out of the input buffer a byte at a time into `bit_buffer`, so the input
// buffer never has to hold a whole symbol and any buffer size of at least one byte works.
struct HeatshrinkDecoder {
    uint16_t input_buffer_size;
    uint8_t window_sz2;
    uint8_t lookahead_sz2;
    std::unique_ptr<uint8_t[]> input;
    std::unique_ptr<uint8_t[]> window;

    size_t input_size;   // bytes in `input`
    size_t input_index;  // next byte of `input` to use
    uint32_t bit_buffer; // the low `bit_count` bits are unread stream bits
    uint8_t bit_count;
    State state;
    uint16_t distance;  // back-reference distance, 1..2^window_sz2
    uint16_t remaining; // back-reference bytes still to copy
    uint16_t head;      // next window slot to write
    // Bits of the symbol being read, to tell the zero padding of the last byte from a cut.
    uint8_t symbol_bits;
    bool symbol_nonzero;
};

namespace {

uint16_t window_mask(const HeatshrinkDecoder* d) {
    return static_cast<uint16_t>((1u << d->window_sz2) - 1);
}

// Takes `count` (1..15) bits, most significant first. False when the input runs out first; the
// bits read so far stay in the bit buffer.
bool take_bits(HeatshrinkDecoder* d, uint8_t count, uint16_t* value) {
    while(d->bit_count < count) {
        if(d->input_index == d->input_size) return false;
        d->bit_buffer = (d->bit_buffer << 8) | d->input[d->input_index++];
        d->bit_count = static_cast<uint8_t>(d->bit_count + 8);
    }
    d->bit_count = static_cast<uint8_t>(d->bit_count - count);
    *value = static_cast<uint16_t>((d->bit_buffer >> d->bit_count) & ((1u << count) - 1));
    d->bit_buffer &= (1u << d->bit_count) - 1;
    d->symbol_bits = static_cast<uint8_t>(d->symbol_bits + count);
    d->symbol_nonzero = d->symbol_nonzero || *value != 0;
    return true;
}

void end_symbol(HeatshrinkDecoder* d) {
    d->symbol_bits = 0;
    d->symbol_nonzero = false;
    d->state = State::Tag;
}

void emit(HeatshrinkDecoder* d, uint8_t byte, uint8_t* out, size_t* produced) {
    out[(*produced)++] = byte;
    d->window[d->head] = byte;
    d->head = static_cast<uint16_t>((d->head + 1) & window_mask(d));
}

} // namespace

bool heatshrink_params_valid(uint8_t window_sz2, uint8_t lookahead_sz2) {
    return window_sz2 >= HEATSHRINK_MIN_WINDOW_BITS && window_sz2 <= HEATSHRINK_MAX_WINDOW_BITS &&
           lookahead_sz2 >= HEATSHRINK_MIN_LOOKAHEAD_BITS && lookahead_sz2 < window_sz2;
}

HeatshrinkDecoder*
heatshrink_decoder_alloc(uint16_t input_buffer_size, uint8_t window_sz2, uint8_t lookahead_sz2) {
    if(input_buffer_size == 0 || !heatshrink_params_valid(window_sz2, lookahead_sz2)) {
        return nullptr;
    }
    auto* d = new HeatshrinkDecoder{};
    d->input_buffer_size = input_buffer_size;
    d->window_sz2 = window_sz2;
    d->lookahead_sz2 = lookahead_sz2;
    d->input = std::make_unique<uint8_t[]>(input_buffer_size);
    d->window = std::make_unique<uint8_t[]>(size_t{1} << window_sz2);
    heatshrink_decoder_reset(d);
    return d;
}

void heatshrink_decoder_free(HeatshrinkDecoder* decoder) {
    delete decoder;
}

void heatshrink_decoder_reset(HeatshrinkDecoder* decoder) {
    if(!decoder) return;
    memset(decoder->window.get(), 0, size_t{1} << decoder->window_sz2);
    decoder->input_size = 0;
    decoder->input_index = 0;
    decoder->bit_buffer = 0;
    decoder->bit_count = 0;
    decoder->distance = 0;
    decoder->remaining = 0;
    decoder->head = 0;
    end_symbol(decoder);
}

HeatshrinkSinkResult heatshrink_decoder_sink(
    HeatshrinkDecoder* decoder, const uint8_t* in, size_t size, size_t* input_size
) {
    if(!decoder || !input_size || (!in && size > 0)) return HeatshrinkSinkErrorNull;
    *input_size = 0;

    // Move unread bytes to the front so the whole buffer is free for new ones.
    if(decoder->input_index > 0) {
        const size_t unread = decoder->input_size - decoder->input_index;
        memmove(decoder->input.get(), decoder->input.get() + decoder->input_index, unread);
        decoder->input_size = unread;
        decoder->input_index = 0;
    }

    const size_t room = decoder->input_buffer_size - decoder->input_size;
    if(room == 0) return HeatshrinkSinkFull;
    const size_t taken = size < room ? size : room;
    if(taken > 0) memcpy(decoder->input.get() + decoder->input_size, in, taken);
    decoder->input_size += taken;
    *input_size = taken;
    return HeatshrinkSinkOk;
}

HeatshrinkPollResult heatshrink_decoder_poll(
    HeatshrinkDecoder* decoder, uint8_t* out, size_t out_size, size_t* output_size
) {
    if(!decoder || !output_size || (!out && out_size > 0)) return HeatshrinkPollErrorNull;
    HeatshrinkDecoder* d = decoder;
    size_t produced = 0;
    uint16_t bits = 0;

    for(;;) {
        if(produced == out_size) {
            *output_size = produced;
            return HeatshrinkPollMore;
        }
        bool have_bits = true;
        switch(d->state) {
        case State::Tag:
            have_bits = take_bits(d, 1, &bits);
            if(have_bits) d->state = bits ? State::Literal : State::Index;
            break;
        case State::Literal:
            have_bits = take_bits(d, 8, &bits);
            if(have_bits) {
                emit(d, static_cast<uint8_t>(bits), out, &produced);
                end_symbol(d);
            }
            break;
        case State::Index:
            have_bits = take_bits(d, d->window_sz2, &bits);
            if(have_bits) {
                d->distance = static_cast<uint16_t>(bits + 1);
                d->state = State::Count;
            }
            break;
        case State::Count:
            have_bits = take_bits(d, d->lookahead_sz2, &bits);
            if(have_bits) {
                d->remaining = static_cast<uint16_t>(bits + 1);
                d->symbol_bits = 0;
                d->symbol_nonzero = false;
                d->state = State::Yield;
            }
            break;
        case State::Yield: {
            const uint16_t mask = window_mask(d);
            while(d->remaining > 0 && produced < out_size) {
                const uint8_t byte = d->window[(d->head - d->distance) & mask];
                emit(d, byte, out, &produced);
                d->remaining--;
            }
            if(d->remaining == 0) end_symbol(d);
            break;
        }
        }
        if(!have_bits) {
            // All buffered input is in the bit buffer now; start the next sink at the front.
            d->input_size = 0;
            d->input_index = 0;
            *output_size = produced;
            return HeatshrinkPollEmpty;
        }
    }
}

HeatshrinkFinishResult heatshrink_decoder_finish(HeatshrinkDecoder* decoder) {
    if(!decoder) return HeatshrinkFinishErrorNull;
    if(decoder->input_index < decoder->input_size || decoder->state == State::Yield) {
        return HeatshrinkFinishMore;
    }
    // What is left must be the zero padding of the last byte: under 8 bits, all zero.
    const unsigned pending_bits = decoder->symbol_bits + decoder->bit_count;
    const bool pending_nonzero = decoder->symbol_nonzero || decoder->bit_buffer != 0;
    if(pending_bits >= 8 || pending_nonzero) return HeatshrinkFinishTruncated;
    return HeatshrinkFinishDone;
}
