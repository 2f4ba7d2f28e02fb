/*
 * Computes the CRC-32 of an already open file from its start, feeding the result of each block
 * into the next.
 */
#include "toolbox/crc32_calc.h"

#include <storage/storage.h>
#include <teko/core/check.h>

namespace {

constexpr size_t kBlockSize = 512;

} // namespace

uint32_t crc32_calc_file(File* file, FileCrcProgressCb progress_cb, void* context) {
    teko_check(file);
    teko_check(storage_file_is_open(file));
    const uint64_t size = storage_file_size(file);
    storage_file_seek(file, 0, true);
    uint8_t buffer[kBlockSize];
    uint32_t crc = 0;
    uint64_t done = 0;
    while(!storage_file_eof(file)) {
        const size_t read = storage_file_read(file, buffer, sizeof(buffer));
        if(read == 0) break;
        crc = crc32_calc_buffer(crc, buffer, read);
        done += read;
        // With full reads, a 1300-byte file reports 39 at 512 bytes and 78 at 1024; the partial
        // last block reports nothing.
        if(progress_cb && done % kBlockSize == 0) {
            progress_cb(static_cast<uint8_t>(size ? done * 100 / size : 0), context);
        }
    }
    return crc;
}
