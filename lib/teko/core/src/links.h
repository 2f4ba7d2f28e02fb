#pragma once
// Event-loop links of the synchronisation objects, for the event loop's contracts.

#include "teko/core/event_flag.h"
#include "teko/core/event_loop_link.h"
#include "teko/core/message_queue.h"
#include "teko/core/semaphore.h"
#include "teko/core/stream_buffer.h"

TekoEventLoopLink* teko_message_queue_get_event_loop_link(TekoMessageQueue* queue);
TekoEventLoopLink* teko_semaphore_get_event_loop_link(TekoSemaphore* semaphore);
TekoEventLoopLink* teko_stream_buffer_get_event_loop_link(TekoStreamBuffer* buffer);
TekoEventLoopLink* teko_event_flag_get_event_loop_link(TekoEventFlag* flag);
