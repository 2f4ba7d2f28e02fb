#pragma once
// Growable byte buffer used for a connection's receive and send data.
//
// `size` grows in multiples of `align` (at least one byte); the bytes [0, len) are valid.
// Memory comes from new(std::nothrow)/delete; a failed growth (the heap is out) leaves the buffer
// as it was and is reported as false or 0.

#include <cstddef>
#include <cstdint>

typedef struct {
    uint8_t* buf;
    size_t len;
    size_t size;
    size_t align;
} NetIoBuf;

// Sets the capacity to `new_size` rounded up to `align`; never below `len`. Returns false when
// the rounded size is smaller than `len` or the memory is not there.
bool net_iobuf_resize(NetIoBuf* io, size_t new_size);

// Inserts `len` bytes at `ofs` (clamped to the current length), growing the buffer. Returns the
// number of bytes inserted (0 or `len`).
size_t net_iobuf_add(NetIoBuf* io, size_t ofs, const void* data, size_t len);

// Removes up to `len` bytes starting at `ofs`; returns the number removed.
size_t net_iobuf_del(NetIoBuf* io, size_t ofs, size_t len);

// Releases the memory; the buffer is empty afterwards (its `align` is kept).
void net_iobuf_free(NetIoBuf* io);
