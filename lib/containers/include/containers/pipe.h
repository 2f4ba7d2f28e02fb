#pragma once
// A bidirectional byte channel between two parties, each holding one side. Either side may be
// freed first; the pipe goes when both are.

#include "teko/core/event_loop.h"

#include <cstddef>

typedef enum {
    PipeRoleAlice = 0,
    PipeRoleBob = 1,
} PipeRole;

typedef enum {
    PipeStateOpen = 0,
    PipeStateBroken = 1,
} PipeState;

typedef struct {
    size_t capacity;       // bytes this side can have waiting to be received
    size_t trigger_level;  // bytes that wake a blocked or subscribed receiver
} PipeSideReceiveSettings;

typedef struct PipeSide PipeSide;

typedef struct {
    PipeSide* alices_side;
    PipeSide* bobs_side;
} PipeSideBundle;

typedef void (*PipeSideDataArrivedCallback)(PipeSide* pipe, void* context);
typedef void (*PipeSideSpaceFreedCallback)(PipeSide* pipe, void* context);
typedef void (*PipeSideBrokenCallback)(PipeSide* pipe, void* context);

PipeSideBundle pipe_alloc_ex(PipeSideReceiveSettings alices_settings, PipeSideReceiveSettings bobs_settings);
PipeSideBundle pipe_alloc(size_t capacity, size_t trigger_level);
void pipe_free(PipeSide* pipe);

PipeRole pipe_role(const PipeSide* pipe);
PipeState pipe_state(const PipeSide* pipe);
size_t pipe_send(PipeSide* pipe, const void* data, size_t length);
size_t pipe_receive(PipeSide* pipe, void* data, size_t length);
size_t pipe_bytes_available(PipeSide* pipe);
size_t pipe_spaces_available(PipeSide* pipe);

// Makes the side the calling thread's standard output and input.
void pipe_install_as_stdio(PipeSide* pipe);

void pipe_attach_to_event_loop(PipeSide* pipe, TekoEventLoop* event_loop);
void pipe_detach_from_event_loop(PipeSide* pipe);
void pipe_set_callback_context(PipeSide* pipe, void* context);
void pipe_set_data_arrived_callback(PipeSide* pipe, PipeSideDataArrivedCallback callback, TekoEventLoopEvent event);
void pipe_set_broken_callback(PipeSide* pipe, PipeSideBrokenCallback callback, TekoEventLoopEvent event);
void pipe_set_state_check_period(PipeSide* pipe, uint32_t check_period);

// Forwards bytes from `source` to `destination` (or drops them when it is null) until
// `terminator` has been read; the terminator itself is not forwarded. False when the source
// broke first or a forward failed.
bool pipe_copy_until(PipeSide* source, PipeSide* destination, const char* terminator);
