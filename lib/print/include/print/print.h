#pragma once
// The standard library's output and input functions (printf, puts, putchar, fflush, getchar,
// fgetc) are routed to the calling thread's standard output and input. Firmware threads get the
// runtime's per-thread streams; other host threads keep the process's own.
//
// Nothing needs to be called: linking this library is enough.
