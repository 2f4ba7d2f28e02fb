/*
 * Compresses a byte sequence by replacing repeats with references to earlier data, choosing
 * greedily at each position. The encode loop asks the match finder for the longest earlier copy,
 * writes a reference or a literal through the bit writer, and then inserts the bytes it has
 * passed. That order matters: a position inserted before its own search would find itself at
 * distance 0, which the stream cannot express.
 */
#include <heatshrink/encoder.h>

#include <algorithm>
#include <array>

void HeatshrinkBitWriter::put(uint32_t value, unsigned bits) {
    // Writing 5 in 3 bits to an empty writer leaves 1010 0000 in current_ and used_ at 3. With 0
    // bits nothing is written.
    for(unsigned i = bits; i-- > 0;) {
        current_ = static_cast<uint8_t>(current_ | (((value >> i) & 1u) << (7 - used_)));
        if(++used_ == 8) {
            bytes_.push_back(current_);
            current_ = 0;
            used_ = 0;
        }
    }
}

std::vector<uint8_t> HeatshrinkBitWriter::finish() {
    if(used_ > 0) bytes_.push_back(current_);
    current_ = 0;
    used_ = 0;
    return std::move(bytes_);
}

namespace {

// Marks an empty table slot, so no real position may have this value.
constexpr uint32_t kNone = UINT32_MAX;
// Candidates tried per position: enough for a good ratio without going quadratic on
// repetitive input.
constexpr unsigned kMaxChainSteps = 256;

struct Match {
    uint32_t length = 0;
    uint32_t distance = 0;
};

// Greedy LZSS match finder over hash chains keyed by the next two bytes.
class MatchFinder {
  public:
    MatchFinder(std::span<const uint8_t> data, unsigned window_sz2, uint32_t max_length)
        : data_(data)
        , window_size_(1u << window_sz2)
        , max_length_(max_length)
        , heads_(1u << 16, kNone)
        , chain_(window_size_, kNone) {
        last_byte_.fill(kNone);
    }

    Match longest(uint32_t pos) const {
        Match best;
        const uint32_t limit =
            std::min<uint32_t>(max_length_, static_cast<uint32_t>(data_.size() - pos));
        // The hash key needs two bytes, so the last byte of the input can only be matched through
        // last_byte_.
        if(pos + 1 < data_.size()) {
            uint32_t candidate = heads_[key(pos)];
            for(unsigned step = 0; step < kMaxChainSteps && candidate != kNone; step++) {
                // A distance equal to the window is still allowed because it is stored minus one:
                // with 4 window bits, 16 is written as 15.
                if(pos - candidate > window_size_) break;
                const uint32_t length = match_length(candidate, pos, limit);
                if(length > best.length) {
                    best = {length, pos - candidate};
                    if(length == limit) break;
                }
                const uint32_t next = chain_[candidate & (window_size_ - 1)];
                // Positions must fall strictly along a chain, which guarantees that the walk moves
                // back in time.
                if(next == kNone || next >= candidate) break;
                candidate = next;
            }
        }
        if(best.length == 0 && limit > 0) {
            const uint32_t candidate = last_byte_[data_[pos]];
            if(candidate != kNone && pos - candidate <= window_size_) best = {1, pos - candidate};
        }
        return best;
    }

    void insert(uint32_t pos) {
        last_byte_[data_[pos]] = pos;
        if(pos + 1 >= data_.size()) return;
        const uint32_t k = key(pos);
        // The old head has to be saved as the link before it is replaced. Slots are reused every
        // window_size_ positions, so the chain table does not grow with the input.
        chain_[pos & (window_size_ - 1)] = heads_[k];
        heads_[k] = pos;
    }

  private:
    uint32_t key(uint32_t pos) const {
        return static_cast<uint32_t>(data_[pos] << 8 | data_[pos + 1]);
    }

    // The copy may overlap the bytes it produces, as the decoder copies one byte at a time.
    uint32_t match_length(uint32_t from, uint32_t pos, uint32_t limit) const {
        uint32_t length = 0;
        while(length < limit && data_[from + length] == data_[pos + length]) length++;
        return length;
    }

    std::span<const uint8_t> data_;
    uint32_t window_size_;
    uint32_t max_length_;
    std::vector<uint32_t> heads_;
    std::vector<uint32_t> chain_;
    std::array<uint32_t, 256> last_byte_{};
};

} // namespace

bool heatshrink_encode(
    std::span<const uint8_t> input,
    unsigned window_sz2,
    unsigned lookahead_sz2,
    std::vector<uint8_t>* output
) {
    if(window_sz2 < 4 || window_sz2 > 15 || lookahead_sz2 < 3 || lookahead_sz2 >= window_sz2) {
        return false;
    }
    // Positions are 32-bit and must stay below kNone.
    if(input.size() >= kNone) return false;

    const uint32_t max_length = 1u << lookahead_sz2;
    const unsigned reference_bits = 1 + window_sz2 + lookahead_sz2;
    constexpr unsigned kLiteralBits = 9;

    MatchFinder finder(input, window_sz2, max_length);
    HeatshrinkBitWriter writer;
    const auto size = static_cast<uint32_t>(input.size());
    uint32_t pos = 0;
    while(pos < size) {
        const Match match = finder.longest(pos);
        // A reference must be shorter than the literals it replaces. With window 8 and lookahead 4
        // it costs 13 bits, so two bytes (18 bits) pay off and one (9) does not; with 4 and 3 it
        // costs 8, so even one byte does.
        if(match.length * kLiteralBits > reference_bits) {
            writer.put(0, 1);
            writer.put(match.distance - 1, window_sz2);
            writer.put(match.length - 1, lookahead_sz2);
            // Bytes inside the match are inserted too, so that later matches can start at them.
            for(uint32_t i = 0; i < match.length; i++) finder.insert(pos + i);
            pos += match.length;
        } else {
            writer.put(1, 1);
            writer.put(input[pos], 8);
            finder.insert(pos);
            pos++;
        }
    }
    *output = writer.finish();
    return true;
}
