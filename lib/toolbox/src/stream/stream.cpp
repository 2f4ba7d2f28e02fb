/*
 * Forwards each basic stream operation to the implementation behind the stream's vtable, after
 * checking that the stream is not null. Rewinding and copying are built from those operations, so
 * they need no vtable entries of their own. A copy starts at the current positions of both streams
 * and leaves both advanced.
 */
#include "toolbox/stream/stream.h"

#include <teko/core/check.h>
#include <teko/core/memmgr.h>

namespace {

constexpr size_t kCopyBlockSize = 512;

} // namespace

void stream_free(Stream* stream) {
    teko_check(stream);
    stream->vtable->free(stream);
}

bool stream_eof(Stream* stream) {
    teko_check(stream);
    return stream->vtable->eof(stream);
}

void stream_clean(Stream* stream) {
    teko_check(stream);
    stream->vtable->clean(stream);
}

bool stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type) {
    teko_check(stream);
    return stream->vtable->seek(stream, offset, offset_type);
}

size_t stream_tell(Stream* stream) {
    teko_check(stream);
    return stream->vtable->tell(stream);
}

size_t stream_size(Stream* stream) {
    teko_check(stream);
    return stream->vtable->size(stream);
}

size_t stream_write(Stream* stream, const uint8_t* data, size_t size) {
    teko_check(stream);
    return stream->vtable->write(stream, data, size);
}

size_t stream_read(Stream* stream, uint8_t* data, size_t size) {
    teko_check(stream);
    return stream->vtable->read(stream, data, size);
}

bool stream_delete_and_insert(Stream* stream, size_t delete_size, StreamWriteCB write_cb, const void* context) {
    teko_check(stream);
    return stream->vtable->delete_and_insert(stream, delete_size, write_cb, context);
}

bool stream_rewind(Stream* stream) {
    return stream_seek(stream, 0, StreamOffsetFromStart);
}

// Counts only blocks that were both read and written whole. Asking for 1000 bytes when 600 are
// left returns 512: the second block wants 488 bytes, gets 88, and those are not written although
// the source has moved past them.
size_t stream_copy(Stream* from, Stream* to, size_t size) {
    teko_check(from);
    teko_check(to);
    auto* buffer = static_cast<uint8_t*>(memmgr_malloc(kCopyBlockSize));
    size_t copied = 0;
    while(copied < size) {
        const size_t block = size - copied < kCopyBlockSize ? size - copied : kCopyBlockSize;
        if(stream_read(from, buffer, block) != block) break;
        if(stream_write(to, buffer, block) != block) break;
        copied += block;
    }
    memmgr_free(buffer);
    return copied;
}

// A result of 0 can mean a failed rewind as well as an empty source.
size_t stream_copy_full(Stream* from, Stream* to) {
    if(!stream_rewind(from) || !stream_rewind(to)) return 0;
    return stream_copy(from, to, stream_size(from));
}
