/*
 * Supplies random data, either as `length` bytes written into the caller's buffer or as one 32-bit
 * value.
 */
#pragma once

#include <cstddef>
#include <cstdint>

void teko_hal_random_init(void);
void teko_hal_random_fill_buf(void* buffer, size_t length);
uint32_t teko_hal_random_get(void);
