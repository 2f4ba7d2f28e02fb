/*
 * Delivers a message to a list of callbacks, directly in the publishing thread. One mutex guards
 * the list through subscribing, unsubscribing and the whole of a publish.
 */
#include "teko/core/pubsub.h"

#include "teko/core/check.h"
#include "teko/core/mutex.h"

struct TekoPubSubSubscription {
    TekoPubSubCallback callback;
    void* callback_context;
    TekoPubSubSubscription* next;
};

struct TekoPubSub {
    TekoPubSubSubscription* items;  // newest first
    TekoMutex* mutex;
};

TekoPubSub* teko_pubsub_alloc(void) {
    TekoPubSub* pubsub = new TekoPubSub{};
    pubsub->mutex = teko_mutex_alloc(TekoMutexTypeNormal);
    return pubsub;
}

// All subscriptions must be removed beforehand.
void teko_pubsub_free(TekoPubSub* pubsub) {
    teko_check(pubsub);
    teko_check(pubsub->items == nullptr);
    teko_mutex_free(pubsub->mutex);
    delete pubsub;
}

TekoPubSubSubscription* teko_pubsub_subscribe(TekoPubSub* pubsub, TekoPubSubCallback callback, void* context) {
    teko_check(pubsub);
    teko_check(callback);
    TekoMutexLock lock(pubsub->mutex);
    TekoPubSubSubscription* subscription = new TekoPubSubSubscription{callback, context, pubsub->items};
    pubsub->items = subscription;
    return subscription;
}

// Waits for a running publish, so the callback is no longer being called once this returns. An
// unknown subscription crashes.
void teko_pubsub_unsubscribe(TekoPubSub* pubsub, TekoPubSubSubscription* subscription) {
    teko_check(pubsub);
    teko_check(subscription);
    TekoMutexLock lock(pubsub->mutex);
    // Walks the links rather than the items, so removing the first item needs no special case.
    for(TekoPubSubSubscription** link = &pubsub->items; *link; link = &(*link)->next) {
        if(*link == subscription) {
            *link = subscription->next;
            delete subscription;
            return;
        }
    }
    teko_crash(TEKO_CRASH_MESSAGE_CHECK);
}

// Callbacks run with the non-recursive mutex held, so they must not subscribe, unsubscribe or
// publish on the same object. Subscribers added as A, B, C are called as C, B, A.
void teko_pubsub_publish(TekoPubSub* pubsub, void* message) {
    teko_check(pubsub);
    TekoMutexLock lock(pubsub->mutex);
    for(TekoPubSubSubscription* item = pubsub->items; item; item = item->next) {
        item->callback(message, item->callback_context);
    }
}
