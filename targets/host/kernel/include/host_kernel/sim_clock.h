#pragma once
// The simulation clock. It drives the kernel tick and every device model. It follows the host's
// monotonic clock, and tests move it forward instead of waiting: waits on it end as if the time
// had passed.

#include <cstdint>

uint64_t sim_clock_now_us();
uint64_t sim_clock_now_ms();
// Moves the clock forward; every waiter (tasks and model threads) re-checks its deadline.
void sim_clock_advance_ms(uint64_t ms);
// Blocks a plain host thread (a device model) until the clock reaches `deadline_ms`.
// Returns early, with false, when sim_clock_interrupt_sleepers() is called (used at shutdown).
bool sim_clock_sleep_until_ms(uint64_t deadline_ms);
void sim_clock_interrupt_sleepers();

using SimClockJumpListener = void (*)(void* context);
// One listener: the kernel, which wakes its blocked tasks on every jump.
void sim_clock_set_jump_listener(SimClockJumpListener listener, void* context);
