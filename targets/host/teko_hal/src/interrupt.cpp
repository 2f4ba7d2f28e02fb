/*
 * Registers and removes interrupt handlers in the host kernel and supplies their names. Setting a
 * null handler counts as removal, so both ways of clearing a line end in the same kernel call. A
 * name query asks the kernel first and then the fixed table here, which can also name a line the
 * kernel has no name for.
 */
#include "teko_hal/interrupt.h"

#include <host_kernel/kernel.h>

namespace {

// Yields a string literal, so the pointer stays valid for the whole run, or nullptr for an id the
// table does not know.
const char* name_of(uint32_t irq) {
    switch(irq) {
    case 3:
        return "HardFault";
    case TekoHalInterruptIdUsart1:
        return "USART1";
    case TekoHalInterruptIdUsart2:
        return "USART2";
    case TekoHalInterruptIdUsart6:
        return "USART6";
    case TekoHalInterruptIdSai1:
        return "SAI1";
    case TekoHalInterruptIdOctospi1:
        return "OCTOSPI1";
    case TekoHalInterruptIdGpdma0:
        return "GPDMA1_Channel0";
    case TekoHalInterruptIdGpdma1:
        return "GPDMA1_Channel1";
    case TekoHalInterruptIdTim2:
        return "TIM2";
    case TekoHalInterruptIdTim3:
        return "TIM3";
    case TekoHalInterruptIdUcpd:
        return "UCPD1";
    case TekoHalInterruptIdUsbOtg:
        return "OTG_HS";
    case TekoHalInterruptIdI2c1:
        return "I2C1";
    case TekoHalInterruptIdSpi1:
        return "SPI1";
    case TekoHalInterruptIdSdmmc1:
        return "SDMMC1";
    default:
        break;
    }
    // Relies on the sixteen EXTI ids being consecutive: TekoHalInterruptIdExti0 + 5 gives index 5,
    // "EXTI5".
    if(irq >= TekoHalInterruptIdExti0 && irq <= TekoHalInterruptIdExti15) {
        static const char* const kExti[] = {"EXTI0", "EXTI1", "EXTI2", "EXTI3", "EXTI4", "EXTI5", "EXTI6",
            "EXTI7", "EXTI8", "EXTI9", "EXTI10", "EXTI11", "EXTI12", "EXTI13", "EXTI14", "EXTI15"};
        return kExti[irq - TekoHalInterruptIdExti0];
    }
    return nullptr;
}

}  // namespace

void teko_hal_interrupt_init(void) {
}

void teko_hal_interrupt_set_isr_ex(uint32_t irq, uint32_t priority, TekoHalInterruptIsr isr, void* context) {
    if(isr) kernel_irq_set_handler(irq, priority, name_of(irq), isr, context);
    else kernel_irq_remove_handler(irq);
}

void teko_hal_interrupt_remove_isr(uint32_t irq) {
    kernel_irq_remove_handler(irq);
}

const char* teko_hal_interrupt_get_name(uint32_t irq) {
    // Can still return nullptr when neither the kernel nor the table has a name.
    if(const char* name = kernel_irq_get_name(irq)) return name;
    return name_of(irq);
}

uint32_t teko_hal_interrupt_get_time_in_isr_total(void) {
    return kernel_irq_get_time_total();
}
