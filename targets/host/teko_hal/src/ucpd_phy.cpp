// The UCPD port on the UCPD model. Model memory is the host's, also when the calls come from
// firmware threads or the interrupt handler.

#include "teko_hal/ucpd_phy.h"

#include "teko/core/check.h"
#include "teko/core/memmgr.h"
#include "teko_hal/bus.h"
#include "teko_hal/host_power_models.h"

#include <span>

// ucpd_phy_take_events passes the model's flags on as they are, so each event must have the same
// value as its flag; a mismatch stops the build here.
static_assert(uint32_t{UcpdPhyEventTypeC} == uint32_t{host_models::UcpdFlagTypeCEvent});
static_assert(uint32_t{UcpdPhyEventTxDone} == uint32_t{host_models::UcpdFlagTxDone});
static_assert(uint32_t{UcpdPhyEventTxDiscarded} == uint32_t{host_models::UcpdFlagTxDiscarded});
static_assert(uint32_t{UcpdPhyEventTxAborted} == uint32_t{host_models::UcpdFlagTxAborted});
static_assert(uint32_t{UcpdPhyEventRxOrderedSet} == uint32_t{host_models::UcpdFlagRxOrderedSet});
static_assert(uint32_t{UcpdPhyEventRxDone} == uint32_t{host_models::UcpdFlagRxDone});
static_assert(uint32_t{UcpdPhyEventRxError} == uint32_t{host_models::UcpdFlagRxError});
static_assert(uint32_t{UcpdPhyEventRxHardReset} == uint32_t{host_models::UcpdFlagRxHardReset});

namespace {
host_models::UcpdModel& ucpd() {
    return host_power_models().ucpd;
}
} // namespace

// The UCPD bus has to be enabled first, or the check fails before the model is touched.
bool ucpd_phy_init(uint32_t) {
    teko_check(teko_hal_bus_is_enabled(TekoHalBusUcpd));
    MemmgrHostAllocScope scope;
    ucpd().init_sink();
    return true; // the model's detectors report at once
}

void ucpd_phy_read_cc(uint8_t* cc1, uint8_t* cc2) {
    teko_check(cc1 && cc2);
    ucpd().read_cc(cc1, cc2);
}

void ucpd_phy_cc_detection_enable(bool enable) {
    ucpd().set_typec_interrupt(enable);
}

// Takes 0, 1 or 2 and passes it on unchanged; 3 fails the check.
void ucpd_phy_select_cc(uint8_t line) {
    teko_check(line <= 2);
    ucpd().select_cc(line);
}

void ucpd_phy_rx_enable(bool enable) {
    ucpd().set_rx_enabled(enable);
}

// A null or zero-sized buffer fails the check, so the model is not started without room to receive
// into.
void ucpd_phy_rx_dma_start(uint8_t* buffer, size_t size) {
    teko_check(buffer && size > 0);
    ucpd().rx_dma_start(buffer, size);
}

size_t ucpd_phy_rx_dma_stop(void) {
    return ucpd().rx_dma_stop();
}

uint8_t ucpd_phy_rx_ordered_set(void) {
    return ucpd().rx_ordered_set();
}

// A message of one byte fails the check. The host scope opens after it and lasts until the model
// returns, so it covers what the model allocates for the message.
void ucpd_phy_tx(uint8_t ordered_set, const uint8_t* bytes, size_t size) {
    teko_check(bytes && size >= 2);
    MemmgrHostAllocScope scope;
    ucpd().tx(ordered_set, std::span<const uint8_t>(bytes, size));
}

// Callers can test the result against the UcpdPhyEvent bits directly, thanks to the assertions
// above.
uint32_t ucpd_phy_take_events(void) {
    return ucpd().take_flags();
}
