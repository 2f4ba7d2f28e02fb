/*
 * Lays out the thread object shared by the code that runs threads and the code that lists them.
 * One object holds the kernel task, its stack, the callbacks and the standard streams.
 */
#pragma once

#include "teko/core/string.h"
#include "teko/core/thread.h"

#include <host_kernel/kernel.h>

struct TekoThreadStdout {
    TekoThreadStdoutWriteCallback write_callback;
    TekoString* buffer;
    void* context;
};

struct TekoThreadStdin {
    TekoThreadStdinReadCallback read_callback;
    TekoString* unread_buffer;
    void* context;
};

struct TekoThread {
    KernelTask container;  // first: the thread's address is its kernel task handle
    KernelStack* stack_buffer;
    // Volatile because join polls it in a loop while another task changes it.
    volatile TekoThreadState state;
    int32_t ret;
    TekoThreadCallback callback;
    void* context;
    TekoThreadStateCallback state_callback;
    void* state_context;
    TekoThreadSignalCallback signal_callback;
    void* signal_context;
    char* name;
    char* appid;
    TekoThreadPriority priority;
    size_t stack_size;
    size_t heap_size;
    TekoThreadStdout output;
    TekoThreadStdin input;
    bool is_service;
    bool heap_trace_enabled;
};

// Thread-local storage slot that holds the running TekoThread.
inline constexpr int kTekoThreadSlot = 1;
