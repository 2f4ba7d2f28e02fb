#pragma once
// Runtime start: initialise the core, start the scheduler, reap threads.

void teko_init(void);
// Starts the scheduler. Returns only on failure.
void teko_run(void);
[[noreturn]] void teko_background(void);
