#pragma once
// CRC-32 (IEEE 802.3, reflected polynomial 0xEDB88320).

#include <cstddef>
#include <cstdint>

// Continues the CRC `crc` over `size` bytes of `buffer`. Start with 0; the result can be fed
// back in to continue over the next piece. The check value of "123456789" is 0xCBF43926.
uint32_t crc32_calc_buffer(uint32_t crc, const void* buffer, size_t size);

typedef struct File File;
// Progress of a long computation in percent (0..100).
typedef void (*FileCrcProgressCb)(uint8_t progress, void* context);

// CRC-32 (start value 0) of an open file, read from its start in 512-byte blocks.
uint32_t crc32_calc_file(File* file, FileCrcProgressCb progress_cb, void* context);
