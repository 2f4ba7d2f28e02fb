/*
 * Manages a growable byte block: the first `len` of `size` allocated bytes hold data. Adding grows
 * the block through net_iobuf_resize, whereas deleting only moves bytes and keeps the allocation.
 * Growth may move the block, so pointers into it do not survive.
 */
#include <network/net_iobuf.h>

#include <teko/core/check.h>

#include <cstring>
#include <new>

namespace {

size_t round_up(size_t value, size_t align) {
    // Covers align 0 too, which would otherwise divide by zero.
    if(align <= 1) return value;
    const size_t rest = value % align;
    return rest == 0 ? value : value + (align - rest);
}

} // namespace

bool net_iobuf_resize(NetIoBuf* io, size_t new_size) {
    teko_check(io);
    const size_t size = round_up(new_size, io->align);
    // Shrinking never cuts off stored data.
    if(size < io->len) return false;
    if(size == io->size) return true;
    if(size == 0) {
        delete[] io->buf;
        io->buf = nullptr;
        io->size = 0;
        return true;
    }
    // Network buffers ask with a call that can fail: a peer must not be able to halt the device.
    auto* buf = new(std::nothrow) uint8_t[size];
    if(!buf) return false;
    if(io->len > 0) memcpy(buf, io->buf, io->len);
    delete[] io->buf;
    io->buf = buf;
    io->size = size;
    return true;
}

size_t net_iobuf_add(NetIoBuf* io, size_t ofs, const void* data, size_t len) {
    teko_check(io);
    teko_check(data || len == 0);
    if(len == 0) return 0;
    if(ofs > io->len) ofs = io->len;
    if(io->len + len > io->size) {
        // Grow geometrically so that many small appends stay linear in cost.
        size_t want = io->size + io->size / 2;
        // With size 2048, len 2000 and 3000 bytes to add, 3072 is too little, so 5000 is asked
        // for.
        if(want < io->len + len) want = io->len + len;
        if(!net_iobuf_resize(io, want)) return 0;
    }
    // Opens a gap for an insertion; memmove because the ranges can overlap.
    if(ofs < io->len) memmove(io->buf + ofs + len, io->buf + ofs, io->len - ofs);
    memcpy(io->buf + ofs, data, len);
    io->len += len;
    return len;
}

size_t net_iobuf_del(NetIoBuf* io, size_t ofs, size_t len) {
    teko_check(io);
    if(ofs >= io->len) return 0;
    // Subtracting, rather than adding ofs and len, cannot overflow for a huge len.
    if(len > io->len - ofs) len = io->len - ofs;
    memmove(io->buf + ofs, io->buf + ofs + len, io->len - ofs - len);
    io->len -= len;
    return len;
}

void net_iobuf_free(NetIoBuf* io) {
    teko_check(io);
    delete[] io->buf;
    io->buf = nullptr;
    io->len = 0;
    io->size = 0;
}
