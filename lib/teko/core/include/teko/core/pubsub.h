/*
 * Subscribers register a callback with a context, and a publisher hands them one untyped message
 * pointer. Unsubscribing needs both the channel and the handle from subscribe.
 */
#pragma once
// Synchronous broadcast channels.

typedef void (*TekoPubSubCallback)(const void* message, void* context);
typedef struct TekoPubSubSubscription TekoPubSubSubscription;
typedef struct TekoPubSub TekoPubSub;

TekoPubSub* teko_pubsub_alloc(void);
void teko_pubsub_free(TekoPubSub* pubsub);
TekoPubSubSubscription* teko_pubsub_subscribe(TekoPubSub* pubsub, TekoPubSubCallback callback, void* context);
void teko_pubsub_unsubscribe(TekoPubSub* pubsub, TekoPubSubSubscription* subscription);
void teko_pubsub_publish(TekoPubSub* pubsub, void* message);
