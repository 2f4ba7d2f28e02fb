/*
 * Checks which callbacks pubsub and state objects run, in what order and with what value. The
 * callbacks append their letter and the int they were handed to a shared Trace, so a text such as
 * "B1A1" records the whole sequence. The death tests cover an unsubscribe and a release that have
 * no counterpart.
 */
#include "teko/core/pubsub.h"
#include "teko/core/state.h"
#include "teko_hal/host_board.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Trace {
    std::string text;
};

// The message must point to an int and the context to a Trace that outlives the subscription, as
// both are cast unchecked.
void mark_a(const void* message, void* context) {
    static_cast<Trace*>(context)->text += "A" + std::to_string(*static_cast<const int*>(message));
}

void mark_b(const void* message, void* context) {
    static_cast<Trace*>(context)->text += "B" + std::to_string(*static_cast<const int*>(message));
}

}  // namespace

TEST(PubSub, NewestSubscriberFirst) {
    TekoPubSub* pubsub = teko_pubsub_alloc();
    int message = 1;
    teko_pubsub_publish(pubsub, &message);  // nobody listens: nothing happens
    Trace trace;
    TekoPubSubSubscription* a = teko_pubsub_subscribe(pubsub, mark_a, &trace);
    TekoPubSubSubscription* b = teko_pubsub_subscribe(pubsub, mark_b, &trace);
    teko_pubsub_publish(pubsub, &message);
    EXPECT_EQ(trace.text, "B1A1");
    teko_pubsub_unsubscribe(pubsub, b);
    message = 2;
    // Only the first subscriber is left, so the text grows by "A2" alone.
    teko_pubsub_publish(pubsub, &message);
    EXPECT_EQ(trace.text, "B1A1A2");
    teko_pubsub_unsubscribe(pubsub, a);
    teko_pubsub_free(pubsub);
}

TEST(PubSubDeathTest, UnsubscribingTwiceCrashes) {
    EXPECT_EXIT(
        {
            TekoPubSub* pubsub = teko_pubsub_alloc();
            Trace trace;
            TekoPubSubSubscription* a = teko_pubsub_subscribe(pubsub, mark_a, &trace);
            teko_pubsub_unsubscribe(pubsub, a);
            teko_pubsub_unsubscribe(pubsub, a);
        },
        testing::ExitedWithCode(kHostExitHalted), "teko_check failed");
}

TEST(State, SubscribersSeeCurrentValueThenChangesInOrder) {
    TekoState* state = teko_state_alloc(sizeof(int));
    int value = 0;
    teko_state_get(state, &value);
    EXPECT_EQ(value, 0);  // zero at creation
    value = 5;
    teko_state_set(state, &value);
    Trace trace;
    TekoStateSub* a = teko_state_subscribe(state, mark_a, &trace);
    EXPECT_EQ(trace.text, "A5");  // called once at subscription with V
    TekoStateSub* b = teko_state_subscribe(state, mark_b, &trace);
    EXPECT_EQ(trace.text, "A5B5");
    value = 6;
    teko_state_set(state, &value);
    // Order differs from pubsub: the older subscriber is called first, so A6 comes before B6.
    EXPECT_EQ(trace.text, "A5B5A6B6");
    // Acquire gives direct access to the stored value. Subscribers hear of the edit when it is
    // released, which adds "A9B9" without a call to set.
    int* edited = static_cast<int*>(teko_state_acquire(state));
    *edited = 9;
    teko_state_release(state);
    EXPECT_EQ(trace.text, "A5B5A6B6A9B9");
    teko_state_unsubscribe(a);
    teko_state_unsubscribe(b);
    teko_state_free(state);
}

TEST(StateDeathTest, ReleaseWithoutAcquireCrashes) {
    EXPECT_EXIT(teko_state_release(teko_state_alloc(4)), testing::ExitedWithCode(kHostExitHalted),
        "teko_check failed");
}
