/*
 * Wraps a kernel stream buffer so that an event loop can wait on it. Control block and byte
 * storage share one allocation, with the storage straight after the structure. Send and receive
 * pass through to the kernel and then tell the event loop link that there is data to read or that
 * space was freed.
 */
#include "teko/core/stream_buffer.h"

#include "primitive.h"

#include <new>

struct TekoStreamBuffer {
    KernelStreamBuffer container;
    TekoEventLoopLink event_loop_link;
    size_t trigger_level;
    uint8_t* storage() {
        return reinterpret_cast<uint8_t*>(this + 1);
    }
};

TekoStreamBuffer* teko_stream_buffer_alloc(size_t size, size_t trigger_level) {
    teko_check(size != 0);
    // One byte more than the size given to the kernel: a size of 64 reserves 65 bytes of storage.
    void* memory = ::operator new(sizeof(TekoStreamBuffer) + size + 1);
    TekoStreamBuffer* buffer = new(memory) TekoStreamBuffer{};
    buffer->trigger_level = trigger_level;
    teko_check(kernel_stream_buffer_create(&buffer->container, size, trigger_level, buffer->storage()));
    return buffer;
}

void teko_stream_buffer_free(TekoStreamBuffer* buffer) {
    teko_check(buffer);
    // The link is part of this block, so an event loop must unsubscribe before the memory is
    // released.
    teko_check(!teko_event_loop_link_is_subscribed(&buffer->event_loop_link));
    kernel_stream_buffer_delete(&buffer->container);
    buffer->~TekoStreamBuffer();
    ::operator delete(buffer);
}

size_t teko_stream_buffer_send(TekoStreamBuffer* buffer, const void* data, size_t length, uint32_t timeout) {
    teko_check(buffer);
    const size_t sent = kernel_stream_buffer_send(&buffer->container, data, length, timeout);
    // The input event waits for the trigger level: with a level of 10, a send that leaves 7 bytes
    // is silent and one that leaves 10 notifies.
    if(sent > 0 && kernel_stream_buffer_bytes_available(&buffer->container) >= buffer->trigger_level) {
        teko_event_loop_link_notify(&buffer->event_loop_link, TekoEventLoopEventIn);
    }
    return sent;
}

size_t teko_stream_buffer_receive(TekoStreamBuffer* buffer, void* data, size_t length, uint32_t timeout) {
    teko_check(buffer);
    const size_t received = kernel_stream_buffer_receive(&buffer->container, data, length, timeout);
    if(received > 0) teko_event_loop_link_notify(&buffer->event_loop_link, TekoEventLoopEventOut);
    return received;
}

size_t teko_stream_buffer_bytes_available(TekoStreamBuffer* buffer) {
    teko_check(buffer);
    return kernel_stream_buffer_bytes_available(&buffer->container);
}

size_t teko_stream_buffer_spaces_available(TekoStreamBuffer* buffer) {
    teko_check(buffer);
    return kernel_stream_buffer_spaces_available(&buffer->container);
}

TekoEventLoopLink* teko_stream_buffer_get_event_loop_link(TekoStreamBuffer* buffer) {
    return &buffer->event_loop_link;
}
