#pragma once
// Interrupts: handlers run on the simulated interrupt controller's dispatcher.

#include <cstdint>

typedef void (*TekoHalInterruptIsr)(void* context);

// Interrupt numbers are exception numbers: external lines start at 16. The numbering is this
// board's own.
typedef enum : uint32_t {
    TekoHalInterruptIdUsart1 = 16,
    TekoHalInterruptIdUsart2 = 17,
    TekoHalInterruptIdUsart6 = 18,
    TekoHalInterruptIdExti0 = 19,
    TekoHalInterruptIdExti1 = 20,
    TekoHalInterruptIdExti2 = 21,
    TekoHalInterruptIdExti3 = 22,
    TekoHalInterruptIdExti4 = 23,
    TekoHalInterruptIdExti5 = 24,
    TekoHalInterruptIdExti6 = 25,
    TekoHalInterruptIdExti7 = 26,
    TekoHalInterruptIdExti8 = 27,
    TekoHalInterruptIdExti9 = 28,
    TekoHalInterruptIdExti10 = 29,
    TekoHalInterruptIdExti11 = 30,
    TekoHalInterruptIdExti12 = 31,
    TekoHalInterruptIdExti13 = 32,
    TekoHalInterruptIdExti14 = 33,
    TekoHalInterruptIdExti15 = 34,
    TekoHalInterruptIdSai1 = 35,
    TekoHalInterruptIdOctospi1 = 36,
    TekoHalInterruptIdGpdma0 = 37,
    TekoHalInterruptIdGpdma1 = 38,
    TekoHalInterruptIdTim2 = 39,
    TekoHalInterruptIdTim3 = 40,
    TekoHalInterruptIdUcpd = 41,
    TekoHalInterruptIdUsbOtg = 42,
    TekoHalInterruptIdI2c1 = 43,
    TekoHalInterruptIdSpi1 = 44,
    TekoHalInterruptIdSdmmc1 = 45,
} TekoHalInterruptId;

void teko_hal_interrupt_init(void);
void teko_hal_interrupt_set_isr_ex(uint32_t irq, uint32_t priority, TekoHalInterruptIsr isr, void* context);
void teko_hal_interrupt_remove_isr(uint32_t irq);
// Name of an interrupt or exception for crash reports; null when unnamed.
const char* teko_hal_interrupt_get_name(uint32_t irq);
uint32_t teko_hal_interrupt_get_time_in_isr_total(void);
