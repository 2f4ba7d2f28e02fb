#pragma once
// Contract checks. A failed check is a programming error: it stops the system with a
// crash report on the console and never returns.

#include <cstdint>

// Small message codes understood by the crash routine; any other value is a text pointer.
#define TEKO_CRASH_MESSAGE_FATAL ((const char*)(uintptr_t)0)
#define TEKO_CRASH_MESSAGE_ASSERT ((const char*)(uintptr_t)1)
#define TEKO_CRASH_MESSAGE_CHECK ((const char*)(uintptr_t)2)

[[noreturn]] void __teko_crash_implementation(const char* message);


#define teko_crash(message) __teko_crash_implementation(message)

#define teko_check(condition)                                                \
    do {                                                                     \
        if(__builtin_expect(!(condition), 0)) {                              \
            __teko_crash_implementation(TEKO_CRASH_MESSAGE_CHECK);           \
        }                                                                    \
    } while(0)

#define teko_assert(condition)                                               \
    do {                                                                     \
        if(__builtin_expect(!(condition), 0)) {                              \
            __teko_crash_implementation(TEKO_CRASH_MESSAGE_ASSERT);          \
        }                                                                    \
    } while(0)
