/*
 * Implements the generic stream interface on top of a storage file. Allocation installs the
 * vtable, and the generic stream calls then reach the functions here, which turn the base pointer
 * back into the whole object. Open, close and error queries do not go through the vtable, so they
 * check first that the stream is of this kind. Reads, writes and seeks share the file's single
 * position. Replacing bytes in the middle uses a second stream of the same kind on a temporary
 * file.
 */
#include "toolbox/stream/file_stream.h"

#include <teko/core/check.h>
#include <teko/core/string.h>

namespace {

constexpr const char* kScratchFolder = "/ext";
constexpr const char* kScratchBase = ".scratch";
constexpr const char* kScratchExtension = ".pad";
constexpr uint8_t kScratchNameMax = 255;

struct FileStream {
    // Must stay the first member: callers hold a pointer to it, and file_stream_of casts that
    // pointer straight back to the whole struct.
    Stream stream_base;
    // Borrowed from the caller of file_stream_alloc and not released with the stream;
    // delete_and_insert needs it to create and remove its scratch file.
    Storage* storage;
    File* file;
};

FileStream* file_stream_of(Stream* stream) {
    return reinterpret_cast<FileStream*>(stream);
}

void file_stream_free(Stream* stream) {
    FileStream* instance = file_stream_of(stream);
    storage_file_free(instance->file);
    delete instance;
}

bool file_stream_eof(Stream* stream) {
    return storage_file_eof(file_stream_of(stream)->file);
}

size_t file_stream_tell(Stream* stream) {
    return static_cast<size_t>(storage_file_tell(file_stream_of(stream)->file));
}

size_t file_stream_size(Stream* stream) {
    return static_cast<size_t>(storage_file_size(file_stream_of(stream)->file));
}

// A target outside the file moves the position to the nearer end and returns false. In a 100-byte
// file at position 90, an offset of 20 gives 110, so the position becomes 100 and the call fails.
// A target equal to the size is accepted. The sums are done in 64 bits so that negative offsets
// cannot wrap around.
bool file_stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type) {
    File* file = file_stream_of(stream)->file;
    const int64_t size = static_cast<int64_t>(storage_file_size(file));
    int64_t target;
    switch(offset_type) {
    case StreamOffsetFromStart:
        target = offset;
        break;
    case StreamOffsetFromCurrent:
        target = static_cast<int64_t>(storage_file_tell(file)) + offset;
        break;
    case StreamOffsetFromEnd:
        target = size + offset;
        break;
    default:
        storage_file_seek(file, 0, true);
        return false;
    }
    if(target < 0) {
        storage_file_seek(file, 0, true);
        return false;
    }
    if(target > size) {
        storage_file_seek(file, static_cast<uint32_t>(size), true);
        return false;
    }
    return storage_file_seek(file, static_cast<uint32_t>(target), true);
}

void file_stream_clean(Stream* stream) {
    File* file = file_stream_of(stream)->file;
    storage_file_seek(file, 0, true);
    storage_file_truncate(file);
}

size_t file_stream_write(Stream* stream, const uint8_t* data, size_t size) {
    return storage_file_write(file_stream_of(stream)->file, data, size);
}

size_t file_stream_read(Stream* stream, uint8_t* data, size_t size) {
    return storage_file_read(file_stream_of(stream)->file, data, size);
}

// Replaces bytes at the current position through a scratch file: the bytes before, the inserted
// ones and the bytes after are gathered there, then copied back over the file.
bool file_stream_delete_and_insert(Stream* stream, size_t delete_size, StreamWriteCB write_cb, const void* context) {
    FileStream* instance = file_stream_of(stream);
    Storage* storage = instance->storage;
    TekoString* name = teko_string_alloc();
    storage_get_next_filename(storage, kScratchFolder, kScratchBase, kScratchExtension, name, kScratchNameMax);
    TekoString* scratch_path =
        teko_string_alloc_printf("%s/%s%s", kScratchFolder, teko_string_get_cstr(name), kScratchExtension);
    teko_string_free(name);

    Stream* scratch = file_stream_alloc(storage);
    bool ok = file_stream_open(scratch, teko_string_get_cstr(scratch_path), FSAM_READ_WRITE, FSOM_CREATE_NEW);
    size_t new_position = 0;
    if(ok) {
        const size_t position = stream_tell(stream);
        const size_t size = stream_size(stream);
        const size_t after = size - position;
        // Deleting past the end is cut down to what is there: at position 8 of a 10-byte file, a
        // delete_size of 5 skips only 2 bytes.
        const size_t skip = delete_size < after ? delete_size : after;
        ok = stream_rewind(stream) && stream_copy(stream, scratch, position) == position &&
             stream_seek(stream, static_cast<int32_t>(skip), StreamOffsetFromCurrent);
        // The callback writes the new bytes at the scratch stream's current position, right after
        // the copied head. Without a callback the call only deletes.
        if(ok && write_cb) ok = write_cb(scratch, context);
        if(ok) {
            // The stream ends up just behind the inserted bytes: 3 bytes inserted at position 4
            // leave it at 7.
            new_position = stream_tell(scratch);
            const size_t rest = after - skip;
            ok = stream_copy(stream, scratch, rest) == rest;
        }
        if(ok) {
            // Up to here the original file has only been read, so an earlier failure leaves its
            // content as it was, though its position may have moved. The truncation drops the old
            // tail when the result is shorter than before.
            const size_t total = stream_size(scratch);
            ok = stream_rewind(scratch) && stream_rewind(stream) && stream_copy(scratch, stream, total) == total &&
                 storage_file_truncate(instance->file) &&
                 stream_seek(stream, static_cast<int32_t>(new_position), StreamOffsetFromStart);
        }
    }
    stream_free(scratch);
    storage_simply_remove(storage, teko_string_get_cstr(scratch_path));
    teko_string_free(scratch_path);
    return ok;
}

// Filled by position, so the order must match the members of StreamVTable. Tell and size have the
// same signature, and swapping them would still compile.
const StreamVTable kFileStreamVTable = {
    file_stream_free,
    file_stream_eof,
    file_stream_clean,
    file_stream_seek,
    file_stream_tell,
    file_stream_size,
    file_stream_write,
    file_stream_read,
    file_stream_delete_and_insert,
};

} // namespace

Stream* file_stream_alloc(Storage* storage) {
    teko_check(storage);
    FileStream* instance = new FileStream{};
    instance->stream_base.vtable = &kFileStreamVTable;
    instance->storage = storage;
    instance->file = storage_file_alloc(storage);
    return &instance->stream_base;
}

bool file_stream_open(Stream* stream, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode) {
    teko_check(stream && stream->vtable == &kFileStreamVTable);
    return storage_file_open(file_stream_of(stream)->file, path, access_mode, open_mode);
}

bool file_stream_close(Stream* stream) {
    teko_check(stream && stream->vtable == &kFileStreamVTable);
    return storage_file_close(file_stream_of(stream)->file);
}

FS_Error file_stream_get_error(Stream* stream) {
    teko_check(stream && stream->vtable == &kFileStreamVTable);
    return storage_file_get_error(file_stream_of(stream)->file);
}
