#include <toolbox/rle.h>

#include <teko/core/check.h>

#include <cstring>

namespace {

constexpr size_t kMaxRunBlocks = 127;
constexpr uint8_t kLiteralFlag = 0x80;
constexpr size_t kMinRepeatBlocks = 3;
// Four pending equal blocks (five in a row) end a literal run so a repeat run can take them.
constexpr size_t kMaxPendingBlocks = 4;

class BlockView {
  public:
    BlockView(const uint8_t* data, size_t blk_size)
        : data_(data)
        , blk_size_(blk_size) {}

    const uint8_t* block(size_t index) const { return data_ + index * blk_size_; }

    bool equal(size_t a, size_t b) const { return memcmp(block(a), block(b), blk_size_) == 0; }

  private:
    const uint8_t* data_;
    size_t blk_size_;
};

// Blocks equal to the first one, the first included.
size_t count_repeats(const BlockView& blocks, size_t total) {
    size_t count = 1;
    while(count < total && count < kMaxRunBlocks && blocks.equal(0, count)) count++;
    return count;
}

// Blocks to send as literals before the next stretch worth a repeat run.
size_t count_literals(const BlockView& blocks, size_t total) {
    size_t count = 0;
    size_t pending = 0;
    for(size_t i = 0; i < total; i++) {
        const bool equals_next = (i + 1 < total) && blocks.equal(i, i + 1);
        if(equals_next) {
            pending++;
            if(pending == kMaxPendingBlocks) return count;
        } else {
            count += 1 + pending;
            pending = 0;
            if(count >= kMaxRunBlocks) return kMaxRunBlocks;
        }
    }
    count += pending;
    return count > kMaxRunBlocks ? kMaxRunBlocks : count;
}

} // namespace

bool rle_compress(
    const uint8_t* src,
    size_t src_len,
    uint8_t* dest,
    size_t dest_len,
    size_t blk_size,
    size_t* result_len
) {
    teko_check(src || src_len == 0);
    teko_check(dest);
    teko_check(result_len);
    teko_check(blk_size > 0);

    *result_len = 0;
    if(dest_len <= src_len) return false;

    size_t in = 0;
    size_t out = 0;
    for(;;) {
        const size_t total = (src_len - in) / blk_size;
        if(total == 0) break;
        const BlockView blocks(src + in, blk_size);

        size_t run_blocks = count_repeats(blocks, total);
        uint8_t control = 0;
        size_t data_len = 0;
        if(run_blocks >= kMinRepeatBlocks) {
            control = static_cast<uint8_t>(run_blocks);
            data_len = blk_size;
        } else {
            run_blocks = count_literals(blocks, total);
            control = static_cast<uint8_t>(kLiteralFlag | run_blocks);
            data_len = run_blocks * blk_size;
        }

        // The run (control byte and data) must stay strictly inside the destination.
        if(1 + data_len >= dest_len - out) return false;
        dest[out++] = control;
        memcpy(dest + out, src + in, data_len);
        out += data_len;
        in += run_blocks * blk_size;
    }

    *result_len = out;
    return true;
}
