#pragma once
// The USB Type-C / Power Delivery port controller (UCPD) as the PD sink drives it: a thin port
// over the peripheral, its DMA channels and its interrupt flags. The sink's logic sits above it
// unchanged; on the host the UCPD model sits below it.
//
// The interrupt is TekoHalInterruptIdUcpd; its handler reads and clears the events with
// ucpd_phy_take_events.

#include <cstddef>
#include <cstdint>

typedef enum : uint32_t {
    UcpdPhyEventTypeC = 1u << 0,        // a Type-C detector changed (while its interrupt is on)
    UcpdPhyEventTxDone = 1u << 1,       // the message left
    UcpdPhyEventTxDiscarded = 1u << 2,  // a message came in first: nothing was sent
    UcpdPhyEventTxAborted = 1u << 3,    // the transmission broke off
    UcpdPhyEventRxOrderedSet = 1u << 4, // an ordered set began a message
    UcpdPhyEventRxDone = 1u << 5,       // a message ended (see RxError)
    UcpdPhyEventRxError = 1u << 6,      // ... with a bad CRC or too long for the buffer
    UcpdPhyEventRxHardReset = 1u << 7,  // the partner signalled a hard reset
} UcpdPhyEvent;

// Ordered sets as the receiver reports them.
typedef enum : uint8_t {
    UcpdPhyOrderedSetSop = 0,
    UcpdPhyOrderedSetSopPrime = 1,
    UcpdPhyOrderedSetSopDoublePrime = 2,
} UcpdPhyOrderedSet;

// Clocks on, sink with Rd on CC1 and CC2, receiver off, Type-C event interrupt off. Returns once
// the Type-C detectors report; false when they do not within `timeout_ms`.
bool ucpd_phy_init(uint32_t timeout_ms);
// The level each detector sees: 0 open, 1 default USB, 2 1.5 A, 3 3.0 A.
void ucpd_phy_read_cc(uint8_t* cc1, uint8_t* cc2);
void ucpd_phy_cc_detection_enable(bool enable);
// The CC line the PHY transmits and receives on: 1 or 2, 0 for none.
void ucpd_phy_select_cc(uint8_t line);
void ucpd_phy_rx_enable(bool enable);
// Arms the receive DMA: the next message lands in `buffer`.
void ucpd_phy_rx_dma_start(uint8_t* buffer, size_t size);
// Stops the receive DMA; the number of bytes it wrote.
size_t ucpd_phy_rx_dma_stop(void);
uint8_t ucpd_phy_rx_ordered_set(void);
// Starts a transmission of `size` bytes (header and data objects) by DMA; the buffer must stay
// valid until the transmit event. Callable from the UCPD interrupt.
void ucpd_phy_tx(uint8_t ordered_set, const uint8_t* bytes, size_t size);
// Reads and clears the pending events (the interrupt handler).
uint32_t ucpd_phy_take_events(void);
