#pragma once
// A byte stream with a position: the generic calls dispatch to the stream's implementation.

#include <cstddef>
#include <cstdint>

typedef struct Stream Stream;

// A fixed underlying type: values from outside arrive as they are and are refused by the seek.
typedef enum : uint8_t {
    StreamOffsetFromCurrent = 0,
    StreamOffsetFromStart = 1,
    StreamOffsetFromEnd = 2,
} StreamOffset;

// Writes the inserted data into `stream` (see stream_delete_and_insert); false on a failure.
typedef bool (*StreamWriteCB)(Stream* stream, const void* context);

typedef struct {
    void (*const free)(Stream* stream);
    bool (*const eof)(Stream* stream);
    void (*const clean)(Stream* stream);
    bool (*const seek)(Stream* stream, int32_t offset, StreamOffset offset_type);
    size_t (*const tell)(Stream* stream);
    size_t (*const size)(Stream* stream);
    size_t (*const write)(Stream* stream, const uint8_t* data, size_t size);
    size_t (*const read)(Stream* stream, uint8_t* data, size_t size);
    bool (*const delete_and_insert)(Stream* stream, size_t delete_size, StreamWriteCB write_cb, const void* context);
} StreamVTable;

struct Stream {
    const StreamVTable* vtable;
};

void stream_free(Stream* stream);
bool stream_eof(Stream* stream);
// Empties the stream.
void stream_clean(Stream* stream);
// A target outside the stream stops at its nearest end and answers false.
bool stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type);
size_t stream_tell(Stream* stream);
size_t stream_size(Stream* stream);
size_t stream_write(Stream* stream, const uint8_t* data, size_t size);
size_t stream_read(Stream* stream, uint8_t* data, size_t size);
// Replaces `delete_size` bytes at the current position with what `write_cb` writes (nothing
// without a callback); the position ends after the inserted bytes.
bool stream_delete_and_insert(Stream* stream, size_t delete_size, StreamWriteCB write_cb, const void* context);
bool stream_rewind(Stream* stream);
// Copies up to `size` bytes from the current positions; answers the bytes copied whole.
size_t stream_copy(Stream* from, Stream* to, size_t size);
// Copies everything of `from` from its start to the start of `to`.
size_t stream_copy_full(Stream* from, Stream* to);
