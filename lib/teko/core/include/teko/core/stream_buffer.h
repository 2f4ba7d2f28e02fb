/*
 * Declares a byte stream without message boundaries. Send and receive return byte counts, not a
 * status, so compare the result with the length asked for.
 */
#pragma once

#include "teko/core/kernel.h"

#include <cstddef>

typedef struct TekoStreamBuffer TekoStreamBuffer;

TekoStreamBuffer* teko_stream_buffer_alloc(size_t size, size_t trigger_level);
void teko_stream_buffer_free(TekoStreamBuffer* buffer);
size_t teko_stream_buffer_send(TekoStreamBuffer* buffer, const void* data, size_t length, uint32_t timeout);
size_t teko_stream_buffer_receive(TekoStreamBuffer* buffer, void* data, size_t length, uint32_t timeout);
size_t teko_stream_buffer_bytes_available(TekoStreamBuffer* buffer);
size_t teko_stream_buffer_spaces_available(TekoStreamBuffer* buffer);
