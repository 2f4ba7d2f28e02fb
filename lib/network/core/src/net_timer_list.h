#pragma once
// The manager's timers: plain bookkeeping, checked once per poll round.

#include <network/net_mgr.h>

#include <cstdint>

struct NetTimer {
    uint64_t period_ms;
    uint64_t expire;  // 0: not yet set (the first poll sets it)
    uint32_t flags;
    NetTimerFn fn;
    void* arg;
    bool fired;
    bool dead;
    NetTimer* next;
};

struct NetTimerList {
    NetTimer* head = nullptr;
    bool polling = false;
};

NetTimer* net_timer_list_add(NetTimerList* list, uint64_t period_ms, uint32_t flags, NetTimerFn fn, void* arg);
void net_timer_list_remove(NetTimerList* list, NetTimer* timer);
void net_timer_list_rearm(NetTimer* timer, uint64_t now, uint64_t delay_ms);
// Fires the due timers.
void net_timer_list_poll(NetTimerList* list, uint64_t now);
// Milliseconds from `now` until the next timer is due (0 when one is due now); `limit` when
// none is due sooner.
uint64_t net_timer_list_wait(const NetTimerList* list, uint64_t now, uint64_t limit);
void net_timer_list_clear(NetTimerList* list);
