#pragma once
// The link every synchronisation object carries so that event loops learn of readiness changes.

#include <cstdint>

struct TekoEventLoopItem;

typedef struct {
    TekoEventLoopItem* item_in;
    TekoEventLoopItem* item_out;
} TekoEventLoopLink;

typedef enum : uint32_t {
    TekoEventLoopEventIn = 0x00000001u,
    TekoEventLoopEventOut = 0x00000002u,
    TekoEventLoopEventMask = 0x00000003u,
    TekoEventLoopEventFlagEdge = 0x00000004u,
    TekoEventLoopEventFlagOnce = 0x00000008u,
    TekoEventLoopEventFlagMask = 0xFFFFFFFCu,
    TekoEventLoopEventReserved = 0xFFFFFFFFu,
} TekoEventLoopEvent;

// Per object kind: how to reach an object's link and ask whether it is ready.
typedef TekoEventLoopLink* (*TekoEventLoopContractGetLink)(void* object);
typedef bool (*TekoEventLoopContractGetLevel)(void* object, TekoEventLoopEvent event);

typedef struct {
    TekoEventLoopContractGetLink get_link;
    TekoEventLoopContractGetLevel get_level;
} TekoEventLoopContract;

// Called by the primitives on every readiness change; callable from interrupts.
void teko_event_loop_link_notify(TekoEventLoopLink* link, TekoEventLoopEvent event);
