/*
 * Declares a counting semaphore whose ceiling and starting count are fixed at allocation; a
 * ceiling of 1 makes it binary. Only acquire takes a timeout.
 */
#pragma once

#include "teko/core/kernel.h"

typedef struct TekoSemaphore TekoSemaphore;

TekoSemaphore* teko_semaphore_alloc(uint32_t max_count, uint32_t initial_count);
void teko_semaphore_free(TekoSemaphore* semaphore);
TekoStatus teko_semaphore_acquire(TekoSemaphore* semaphore, uint32_t timeout);
TekoStatus teko_semaphore_release(TekoSemaphore* semaphore);
uint32_t teko_semaphore_get_count(TekoSemaphore* semaphore);
uint32_t teko_semaphore_get_space(TekoSemaphore* semaphore);
