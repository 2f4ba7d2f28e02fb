#pragma once
// Kernel status codes, time, delays and critical sections.

#include <cstdint>

typedef enum {
    TekoStatusOk = 0,
    TekoStatusError = -1,
    TekoStatusErrorTimeout = -2,
    TekoStatusErrorResource = -3,
    TekoStatusErrorParameter = -4,
    TekoStatusErrorNoMemory = -5,
    TekoStatusErrorISR = -6,
    TekoStatusReserved = 0x7FFFFFFF,
} TekoStatus;

typedef uint32_t TekoWait;
inline constexpr TekoWait TekoWaitForever = 0xFFFFFFFFu;

typedef enum : uint32_t {
    TekoFlagWaitAny = 0x00000000u,
    TekoFlagWaitAll = 0x00000001u,
    TekoFlagNoClear = 0x00000002u,

    TekoFlagError = 0x80000000u,
    TekoFlagErrorUnknown = 0xFFFFFFFFu,
    TekoFlagErrorTimeout = 0xFFFFFFFEu,
    TekoFlagErrorResource = 0xFFFFFFFDu,
    TekoFlagErrorParameter = 0xFFFFFFFCu,
    TekoFlagErrorISR = 0xFFFFFFFAu,
} TekoFlag;

typedef struct {
    uint32_t isrm;
    bool from_isr;
    bool kernel_running;
} __TekoCriticalInfo;

// True in an interrupt handler or, once the scheduler runs, with interrupts masked.
bool teko_kernel_is_irq_or_masked(void);
// True while an interrupt handler runs (the exception number alone).
bool teko_kernel_is_isr(void);
bool teko_kernel_is_running(void);

uint32_t teko_get_tick(void);
uint32_t teko_kernel_get_tick_frequency(void);
inline uint32_t teko_ms_to_ticks(uint32_t ms) {
    return ms;
}

void teko_delay_tick(uint32_t ticks);
void teko_delay_ms(uint32_t ms);
void teko_delay_us(uint32_t us);

__TekoCriticalInfo __teko_critical_enter(void);
void __teko_critical_exit(__TekoCriticalInfo info);

// RAII form of a critical section.
class TekoCriticalSection {
public:
    TekoCriticalSection()
        : info_(__teko_critical_enter()) {
    }
    ~TekoCriticalSection() {
        __teko_critical_exit(info_);
    }
    TekoCriticalSection(const TekoCriticalSection&) = delete;
    TekoCriticalSection& operator=(const TekoCriticalSection&) = delete;

private:
    __TekoCriticalInfo info_;
};

// Scheduler suspension (heap and thread snapshots).
void teko_kernel_suspend_all(void);
void teko_kernel_resume_all(void);
