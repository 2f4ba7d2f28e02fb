#pragma once
// Internal helpers shared by the synchronisation objects.

#include "teko/core/check.h"
#include "teko/core/event_loop_link.h"
#include "teko/core/kernel.h"

#include <host_kernel/kernel.h>

inline bool teko_event_loop_link_is_subscribed(const TekoEventLoopLink* link) {
    return link->item_in || link->item_out;
}
