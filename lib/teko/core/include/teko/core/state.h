/*
 * The item size is given once, at allocation; set, get and the callbacks then pass bare pointers,
 * so the caller's type must match that size. Pair each acquire with a release.
 */
#pragma once
// Observable state: a value cell with change subscribers.

#include <cstddef>

typedef struct TekoState TekoState;
typedef struct TekoStateSub TekoStateSub;
typedef void (*TekoStateCallback)(const void* item, void* context);

TekoState* teko_state_alloc(size_t item_size);
void teko_state_free(TekoState* state);
void teko_state_set(TekoState* state, const void* item);
void teko_state_get(TekoState* state, void* item_out);
void* teko_state_acquire(TekoState* state);
void teko_state_release(TekoState* state);
TekoStateSub* teko_state_subscribe(TekoState* state, TekoStateCallback callback, void* context);
void teko_state_unsubscribe(TekoStateSub* sub);
