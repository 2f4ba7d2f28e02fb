/*
 * Declares a bounded queue of fixed-size messages. Count and message size are set at allocation,
 * so put and get take a bare pointer without a length, and the caller's buffer must hold one whole
 * message.
 */
#pragma once

#include "teko/core/kernel.h"

#include <cstddef>

typedef struct TekoMessageQueue TekoMessageQueue;

TekoMessageQueue* teko_message_queue_alloc(uint32_t msg_count, uint32_t msg_size);
void teko_message_queue_free(TekoMessageQueue* queue);
TekoStatus teko_message_queue_put(TekoMessageQueue* queue, const void* msg, uint32_t timeout);
TekoStatus teko_message_queue_get(TekoMessageQueue* queue, void* msg, uint32_t timeout);
uint32_t teko_message_queue_get_capacity(TekoMessageQueue* queue);
uint32_t teko_message_queue_get_message_size(TekoMessageQueue* queue);
uint32_t teko_message_queue_get_count(TekoMessageQueue* queue);
uint32_t teko_message_queue_get_space(TekoMessageQueue* queue);
TekoStatus teko_message_queue_reset(TekoMessageQueue* queue);
