/*
 * Keeps a manager's timers in a singly linked list and fires the due ones when polled with the
 * current time. A new timer has no expiry until its first poll sets one. While a poll walks the
 * list, removal merely marks a timer dead and the poll unlinks it at the end, so callbacks may
 * add, rearm or remove timers, their own included.
 */
#include "net_timer_list.h"

#include <teko/core/check.h>

namespace {

// A one-shot that has fired stays in the list but is skipped until a rearm clears `fired`.
bool is_active(const NetTimer* t) {
    return !t->dead && !(t->fired && !(t->flags & NetTimerRepeat));
}

// `link` points at the pointer that leads to the current timer, so the head needs no special case.
// It stays put after a removal, because it already leads to the next timer.
void unlink_dead(NetTimerList* list) {
    NetTimer** link = &list->head;
    while(*link) {
        NetTimer* t = *link;
        if(t->dead) {
            *link = t->next;
            delete t;
        } else {
            link = &t->next;
        }
    }
}

void fire(NetTimerList* list, NetTimer* t) {
    const bool once = !(t->flags & NetTimerRepeat);
    if(once && t->fired) return;
    // Set before the callback, so a rearm made inside it is not overwritten.
    t->fired = true;
    t->fn(t->arg);
    if(once && (t->flags & NetTimerAutoFree)) net_timer_list_remove(list, t);
}

} // namespace

NetTimer* net_timer_list_add(NetTimerList* list, uint64_t period_ms, uint32_t flags, NetTimerFn fn, void* arg) {
    teko_check(list);
    teko_check(fn);
    auto* t = new NetTimer{period_ms, 0, flags, fn, arg, false, false, list->head};
    list->head = t;
    return t;
}

void net_timer_list_remove(NetTimerList* list, NetTimer* timer) {
    teko_check(list);
    teko_check(timer);
    timer->dead = true;
    if(!list->polling) unlink_dead(list);
}

void net_timer_list_rearm(NetTimer* timer, uint64_t now, uint64_t delay_ms) {
    teko_check(timer);
    timer->expire = now + delay_ms;
    // 0 stands for "not yet set", so a sum that comes to 0 is moved to 1.
    if(timer->expire == 0) timer->expire = 1;
    timer->fired = false;
}

void net_timer_list_poll(NetTimerList* list, uint64_t now) {
    teko_check(list);
    // A nested poll from a callback is a contract violation.
    teko_check(!list->polling);
    list->polling = true;
    // Timers added by callbacks go to the head and wait for the next round.
    for(NetTimer* t = list->head; t; t = t->next) {
        if(!is_active(t)) continue;
        if(t->expire == 0) {
            t->expire = now + t->period_ms;
            if(t->expire == 0) t->expire = 1;
            // A one-shot fired here is marked as fired and does not run again at its expiry.
            if(t->flags & NetTimerRunNow) fire(list, t);
            continue;
        }
        if(now < t->expire) continue;
        // Moved on before firing, so a callback's rearm wins. With period 100 and expiry 1000, a
        // poll at 1030 gives 1100, while one at 1250 gives 1350.
        if(t->flags & NetTimerRepeat) {
            // A timer late by more than a period starts a fresh period instead of catching up.
            t->expire = (now - t->expire > t->period_ms) ? now + t->period_ms : t->expire + t->period_ms;
        }
        fire(list, t);
    }
    list->polling = false;
    unlink_dead(list);
}

// Changes no timer; for one not yet polled it works out the expiry a poll at `now` would set.
uint64_t net_timer_list_wait(const NetTimerList* list, uint64_t now, uint64_t limit) {
    teko_check(list);
    uint64_t wait = limit;
    for(const NetTimer* t = list->head; t; t = t->next) {
        if(!is_active(t)) continue;
        uint64_t due = 0;
        if(t->expire == 0) {
            due = (t->flags & NetTimerRunNow) ? now : now + t->period_ms;
        } else {
            due = t->expire;
        }
        const uint64_t until = due > now ? due - now : 0;
        if(until < wait) wait = until;
    }
    return wait;
}

void net_timer_list_clear(NetTimerList* list) {
    teko_check(list);
    while(list->head) {
        NetTimer* t = list->head;
        list->head = t->next;
        delete t;
    }
}
