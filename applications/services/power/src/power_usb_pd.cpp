/*
 * Negotiates power as a USB Power Delivery sink. The interrupt handler, the timers and the public
 * calls post events to one queue, and the owner's thread works them off through
 * power_usb_pd_msg_handler; only GoodCRC is sent straight from the interrupt. A usual run goes
 * from start to CC attach, source capabilities, a 5000 mV request, Accept and PS_RDY, upon which
 * the callback reports the new voltage and current. A change of CC line or a third hard reset
 * without a contract returns to the passive current of the line.
 */
#include "power/power_usb_pd.h"

#include "teko/core/check.h"
#include "teko/core/log.h"
#include "teko/core/mutex.h"
#include "teko/core/semaphore.h"
#include "teko/core/timer.h"
#include "teko_hal/bus.h"
#include "teko_hal/interrupt.h"
#include "teko_hal/ucpd_phy.h"

#include <atomic>
#include <cstring>

#define TAG "UsbPD"

// Every queued event takes a full PdMessage, received bytes included, so growth here is multiplied
// by the queue length.
static_assert(sizeof(PdMessage) <= 40);

namespace {

constexpr uint32_t kCcPollMs = 500;
constexpr uint32_t kPpsKeepAliveMs = 10000;
// A transmission waits this long at most for the previous one to end: should its end never be
// reported, the power thread must go on (battery watch, power-off).
constexpr uint32_t kTxIdleTimeoutMs = 50;
constexpr uint32_t kDetectorTimeoutMs = 100;
constexpr uint32_t kStartVoltageMv = 5000;
constexpr uint32_t kUcpdIrqPriority = 0; // the highest

} // namespace

struct PowerUsbPd {
    TekoMessageQueue* message_queue;
    TekoTimer* cc_poll_timer;
    TekoTimer* pps_keep_alive_timer;
    // Count 1 means the transmitter is idle, 0 that a transmission is running.
    TekoSemaphore* tx_idle_sem;
    TekoMutex* cap_mutex;
    // Guarded by cap_mutex, because power_usb_pd_get_capabilities may be called from another
    // thread.
    PowerUsbPdCapability caps;
    // The last request sent: Accept makes its position current, PS_RDY reports its values and the
    // PPS keep-alive repeats them.
    uint8_t req_cap_id;
    uint32_t req_voltage;
    uint32_t req_current;
    uint8_t cc_line;
    uint8_t cc_line_level;
    uint8_t cc_irq_last[2];
    // Filled by DMA and valid only until reception restarts, so the interrupt copies it into the
    // event first.
    uint8_t rx_msg[PD_MSG_MAX_SIZE];
    uint8_t rx_irq_ord_set;
    uint8_t tx_buf[PD_MSG_MAX_SIZE];
    size_t tx_len;
    uint8_t tx_ord_set;
    uint8_t goodcrc_buf[PD_MSG_HEADER_SIZE]; // sent from the interrupt, apart from tx_buf
    // Runs 0..7 and advances only when the source acknowledges with GoodCRC.
    uint8_t tx_msg_id;
    // Atomic because the interrupt writes it while the owner's thread reads and resets it.
    std::atomic<uint8_t> src_rev_id;
    uint8_t hrst_count;
    bool started;
    // True while a keep-alive request is under way; its PS_RDY then does not call the callback.
    bool pps_keep_alive;
    PowerUsbPdUpdateCallback callback;
    void* context;
};

namespace {

// From the interrupt, the timer task or the owner's thread: never waits.
void pd_post(PowerUsbPd* pd, const PdMessage& message) {
    // With a zero timeout a full queue drops the event. The loss is logged only outside
    // interrupts.
    if(teko_message_queue_put(pd->message_queue, &message, 0) != TekoStatusOk && !teko_kernel_is_irq_or_masked()) {
        TEKO_LOG_W(TAG, "Event %u lost", message.id);
    }
}

void pd_post_request(PowerUsbPd* pd, uint32_t voltage_mv, uint32_t current_ma) {
    PdMessage message{};
    message.id = PdEventIdRequest;
    message.request.voltage_mv = voltage_mv;
    message.request.current_ma = current_ma;
    pd_post(pd, message);
}

void pd_cc_poll_timer_callback(void* context) {
    PdMessage message{};
    message.id = PdEventIdCCPoll;
    pd_post(static_cast<PowerUsbPd*>(context), message);
}

void pd_pps_keep_alive_timer_callback(void* context) {
    PdMessage message{};
    message.id = PdEventIdPpsKeepAlive;
    pd_post(static_cast<PowerUsbPd*>(context), message);
}

// The attached line: exactly one line with a level; both or none is detached.
uint8_t pd_cc_line(uint8_t cc1, uint8_t cc2, uint8_t* level) {
    if(cc1 && !cc2) {
        *level = cc1;
        return 1;
    }
    if(!cc1 && cc2) {
        *level = cc2;
        return 2;
    }
    *level = PdCClineLevelNC;
    return 0;
}

PdHeaderSop0 pd_own_header(PowerUsbPd* pd, uint8_t type, uint8_t id, uint8_t objects) {
    PdHeaderSop0 header{};
    header.msg_type = type;
    // Answers in the revision the source last used, starting from 3.0 after each attach.
    header.revision = pd->src_rev_id;
    header.msg_id = id;
    header.nb_objects = objects;
    return header;
}

// `id` is that of the message being acknowledged, not tx_msg_id, which numbers only our own
// messages.
void pd_send_goodcrc_from_isr(PowerUsbPd* pd, uint8_t id) {
    const PdHeaderSop0 header = pd_own_header(pd, PdMsgGoodCrc, id, 0);
    const uint16_t raw = pd_header_encode(&header);
    pd->goodcrc_buf[0] = static_cast<uint8_t>(raw);
    pd->goodcrc_buf[1] = static_cast<uint8_t>(raw >> 8);
    // Takes the transmitter without waiting: a transmission still running is cut off anyway.
    teko_semaphore_acquire(pd->tx_idle_sem, 0);
    ucpd_phy_tx(PdOrdSetSOP0, pd->goodcrc_buf, sizeof(pd->goodcrc_buf));
}

void ucpd_irq_handler(void* context) {
    PowerUsbPd* pd = static_cast<PowerUsbPd*>(context);
    const uint32_t events = ucpd_phy_take_events();
    if(events & UcpdPhyEventTypeC) {
        // Switching detection off limits a bouncing line to about one CC event per 500 ms poll.
        ucpd_phy_cc_detection_enable(false); // the next CC poll arms it again
        uint8_t cc1 = 0, cc2 = 0;
        ucpd_phy_read_cc(&cc1, &cc2);
        // Unchanged levels post nothing, so the regular re-arming does not fill the queue.
        if(cc1 != pd->cc_irq_last[0] || cc2 != pd->cc_irq_last[1]) {
            pd->cc_irq_last[0] = cc1;
            pd->cc_irq_last[1] = cc2;
            PdMessage message{};
            message.id = PdEventIdCCState;
            message.cc.cc1 = cc1;
            message.cc.cc2 = cc2;
            pd_post(pd, message);
        }
    }
    // The transmitter is idle again however the transmission ended.
    if(events & (UcpdPhyEventTxDone | UcpdPhyEventTxDiscarded | UcpdPhyEventTxAborted)) {
        teko_semaphore_release(pd->tx_idle_sem);
    }
    // Kept in a field because the ordered set may be reported in an earlier interrupt than the end
    // of the message. It must be handled before RxDone, as both can arrive together.
    if(events & UcpdPhyEventRxOrderedSet) pd->rx_irq_ord_set = ucpd_phy_rx_ordered_set();
    if(events & UcpdPhyEventRxDone) {
        const size_t size = ucpd_phy_rx_dma_stop();
        PdMessage message{};
        // The length is checked before the bytes are copied or the header is read. A bad message
        // gets no GoodCRC, which leaves the source to send it again.
        if((events & UcpdPhyEventRxError) || !pd_msg_length_valid(pd->rx_msg, size)) {
            message.id = PdEventIdRxError;
            pd_post(pd, message);
        } else {
            message.id = PdEventIdRxDone;
            message.rx.ordered_set = pd->rx_irq_ord_set;
            message.rx.size = static_cast<uint8_t>(size);
            std::memcpy(message.rx.data, pd->rx_msg, size);
            pd_post(pd, message);
            const PdHeaderSop0 header = pd_header_decode(static_cast<uint16_t>(pd->rx_msg[0] | pd->rx_msg[1] << 8));
            // The source waits only about a millisecond for GoodCRC, too short for a detour
            // through the owner's thread. The revision is stored first because the reply header is
            // built from it.
            if(pd_msg_needs_goodcrc(pd->rx_irq_ord_set, &header)) {
                pd->src_rev_id = header.revision;
                pd_send_goodcrc_from_isr(pd, header.msg_id);
            }
        }
        // Restarted after good and bad messages alike, and only once rx_msg has been copied, or
        // the next message could overwrite it.
        ucpd_phy_rx_dma_start(pd->rx_msg, sizeof(pd->rx_msg));
    }
    if(events & UcpdPhyEventRxHardReset) {
        PdMessage message{};
        message.id = PdEventIdHrst;
        pd_post(pd, message);
    }
}

// ---- transmission (the owner's thread) --------------------------------------------------------

void pd_transmit(PowerUsbPd* pd, size_t size) {
    // A timeout is only logged; the new message is sent all the same.
    if(teko_semaphore_acquire(pd->tx_idle_sem, kTxIdleTimeoutMs) != TekoStatusOk) {
        TEKO_LOG_W(TAG, "Tx idle timeout");
    }
    pd->tx_len = size;
    pd->tx_ord_set = PdOrdSetSOP0;
    ucpd_phy_tx(pd->tx_ord_set, pd->tx_buf, pd->tx_len);
}

void pd_send_message(PowerUsbPd* pd, uint8_t type, const uint32_t* objects, uint8_t count) {
    teko_check(count <= POWER_USB_PD_CAP_MAX);
    const PdHeaderSop0 header = pd_own_header(pd, type, pd->tx_msg_id, count);
    const uint16_t raw = pd_header_encode(&header);
    // The header and the objects go out low byte first: a header of 0x1082 is sent as 82 10.
    // Object i starts at byte 2 + 4 * i, so one object makes a 6-byte message.
    pd->tx_buf[0] = static_cast<uint8_t>(raw);
    pd->tx_buf[1] = static_cast<uint8_t>(raw >> 8);
    for(uint8_t i = 0; i < count; i++) {
        for(int b = 0; b < 4; b++)
            pd->tx_buf[2 + 4 * i + b] = static_cast<uint8_t>(objects[i] >> (8 * b));
    }
    pd_transmit(pd, PD_MSG_HEADER_SIZE + PD_MSG_OBJECT_SIZE * count);
}

// Not_Supported to a revision 3.0 source, Reject to older ones.
void pd_send_refusal(PowerUsbPd* pd) {
    pd_send_message(pd, pd->src_rev_id == PdRevision30 ? PdMsgNotSupported : PdMsgReject, nullptr, 0);
}

void pd_send_request(PowerUsbPd* pd, uint32_t voltage_mv, uint32_t current_ma) {
    PowerUsbPdCapabilityEntry entry{};
    {
        // The entry is copied so that the mutex is not held during transmission, which may wait up
        // to 50 ms.
        TekoMutexLock lock(pd->cap_mutex);
        const int index = pd_select_capability(&pd->caps, voltage_mv, current_ma);
        // With no matching capability nothing is sent, and the previous request and the timer stay
        // as they were.
        if(index < 0) return;
        entry = pd->caps.cap[index];
    }
    // A current of 0 asks for all the chosen capability offers; the resolved value is what is
    // stored and later reported.
    if(current_ma == 0) current_ma = entry.current_max;
    pd->req_voltage = voltage_mv;
    pd->req_current = current_ma;
    pd->req_cap_id = entry.position;
    uint32_t object;
    if(entry.fixed) {
        TEKO_LOG_D(TAG, "Request fixed cap %u", entry.position);
        object = pd_request_fixed(entry.position, current_ma);
        // Only a PPS contract has to be refreshed, so a fixed one ends the keep-alive.
        teko_timer_stop(pd->pps_keep_alive_timer);
    } else {
        TEKO_LOG_D(TAG, "Request PPS cap %u", entry.position);
        object = pd_request_pps(entry.position, voltage_mv, current_ma);
        // The timer fires once, and each PPS request starts it afresh. A PPS source gives up after
        // roughly 15 s without a request, so 10 s leaves a margin.
        teko_timer_start(pd->pps_keep_alive_timer, kPpsKeepAliveMs);
    }
    pd_send_message(pd, PdMsgRequest, &object, 1);
}

// ---- state ----------------------------------------------------------------------------------

void pd_clear_capabilities(PowerUsbPd* pd, uint8_t line, uint8_t level) {
    TekoMutexLock lock(pd->cap_mutex);
    pd->caps.cap_number = 0;
    pd->caps.cap_id_current = 0;
    pd->caps.cc_line = line;
    pd->caps.passive_mode_current = power_usb_pd_passive_current(level);
}

void pd_stop_reception() {
    ucpd_phy_rx_enable(false);
    ucpd_phy_rx_dma_stop();
}

// Used for attach and detach. Either way the callback gets 5000 mV with the passive current of the
// level. On attach, reception is enabled last, when the DMA buffer, message id and revision are
// ready; enabled earlier, a first message could have its revision overwritten by the reset here.
void pd_apply_cc_line(PowerUsbPd* pd, uint8_t line, uint8_t level) {
    pd->cc_line = line;
    pd->cc_line_level = level;
    if(line) {
        ucpd_phy_select_cc(line);
        pd->tx_msg_id = 0;
        pd->src_rev_id = PdRevision30;
        ucpd_phy_rx_dma_start(pd->rx_msg, sizeof(pd->rx_msg));
    } else {
        pd_stop_reception();
    }
    pd_clear_capabilities(pd, line, level);
    pd->callback(kStartVoltageMv, power_usb_pd_passive_current(level), pd->context);
    if(line) ucpd_phy_rx_enable(true);
}

void pd_request_defaults(PowerUsbPd* pd) {
    pd->req_voltage = kStartVoltageMv;
    pd->req_current = 0;
}

void pd_start(PowerUsbPd* pd) {
    // A second start event does nothing.
    if(pd->started) return;
    teko_hal_bus_enable(TekoHalBusUcpd);
    teko_hal_bus_enable(TekoHalBusCrc);
    if(!ucpd_phy_init(kDetectorTimeoutMs)) TEKO_LOG_W(TAG, "Type-C detectors silent");
    uint8_t cc1 = 0, cc2 = 0;
    ucpd_phy_read_cc(&cc1, &cc2);
    // Set before the handler is installed, so that a first interrupt with these same levels posts
    // no needless event.
    pd->cc_irq_last[0] = cc1;
    pd->cc_irq_last[1] = cc2;
    teko_hal_interrupt_set_isr_ex(TekoHalInterruptIdUcpd, kUcpdIrqPriority, ucpd_irq_handler, pd);
    uint8_t level = 0;
    const uint8_t line = pd_cc_line(cc1, cc2, &level);
    pd_apply_cc_line(pd, line, level);
    ucpd_phy_cc_detection_enable(true);
    teko_timer_start(pd->cc_poll_timer, kCcPollMs);
    pd_request_defaults(pd);
    pd->started = true;
}

void pd_on_cc_state(PowerUsbPd* pd, uint8_t cc1, uint8_t cc2) {
    uint8_t level = 0;
    const uint8_t line = pd_cc_line(cc1, cc2, &level);
    // Only a change of line counts. A source may change its level on the same line during a
    // contract, and that must not reset the negotiation.
    if(line == pd->cc_line) return;
    TEKO_LOG_D(TAG, "CC change line:%u level:%u", line, level);
    pd->pps_keep_alive = false;
    pd->hrst_count = 0;
    teko_timer_stop(pd->pps_keep_alive_timer);
    pd_request_defaults(pd);
    pd_apply_cc_line(pd, line, level);
}

void pd_on_hard_reset(PowerUsbPd* pd) {
    pd_request_defaults(pd);
    teko_timer_stop(pd->pps_keep_alive_timer);
    pd->pps_keep_alive = false;
    // Message numbering starts again at 0 after a hard reset. The capability list stays, but none
    // of its entries is current any more.
    pd->tx_msg_id = 0;
    {
        TekoMutexLock lock(pd->cap_mutex);
        pd->caps.cap_id_current = 0;
    }
    TEKO_LOG_I(TAG, "HRST");
    // Two resets in a row are tolerated; the third takes the count from 2 to 3 and ends
    // negotiation. The receiver then stays off until a line is attached anew.
    if(++pd->hrst_count > 2) {
        pd->hrst_count = 0;
        pd_stop_reception();
        pd_clear_capabilities(pd, pd->cc_line, pd->cc_line_level);
        pd->callback(kStartVoltageMv, power_usb_pd_passive_current(pd->cc_line_level), pd->context);
        TEKO_LOG_I(TAG, "Fallback to passive mode");
    }
}

void pd_msg_parse_sop0(PowerUsbPd* pd, const uint8_t* data, size_t size) {
    const PdHeaderSop0 header = pd_header_decode(static_cast<uint16_t>(data[0] | data[1] << 8));
    // Anything not sent by a power source in the host data role is ignored without a refusal.
    if(!header.power_role || !header.data_role) return;
    // Extended, data and control messages number their types separately, so the class must be
    // settled first: type 1 with objects is Source_Capabilities, without objects it is GoodCRC.
    if(header.extended) {
        pd_send_refusal(pd);
        TEKO_LOG_W(TAG, "Unsupported ext msg %u", header.msg_type);
        return;
    }
    if(header.nb_objects > 0) {
        if(header.msg_type != PdMsgSourceCaps) {
            pd_send_refusal(pd);
            TEKO_LOG_W(TAG, "Unsupported data msg %u", header.msg_type);
            return;
        }
        uint32_t objects[POWER_USB_PD_CAP_MAX];
        // Counted from the received size: 14 bytes hold (14 - 2) / 4 = 3 objects.
        const size_t count = (size - PD_MSG_HEADER_SIZE) / PD_MSG_OBJECT_SIZE;
        for(size_t i = 0; i < count; i++)
            objects[i] = pd_read_object(&data[PD_MSG_HEADER_SIZE + PD_MSG_OBJECT_SIZE * i]);
        uint8_t kept;
        {
            // List and count change under one lock, so a reader never sees a new list with an old
            // count.
            TekoMutexLock lock(pd->cap_mutex);
            kept = pd_msg_parse_capabilities(objects, count, pd->caps.cap);
            pd->caps.cap_number = kept;
        }
        // Each new list leads to a request for 5 V at full current, queued like any outside
        // request. If no entry was kept, nothing is requested.
        if(kept > 0) pd_post_request(pd, kStartVoltageMv, 0);
        return;
    }
    switch(header.msg_type) {
    case PdMsgGoodCrc:
        // The id has three bits, so 7 is followed by 0.
        pd->tx_msg_id = (pd->tx_msg_id + 1) % 8;
        break;
    case PdMsgAccept: {
        TekoMutexLock lock(pd->cap_mutex);
        // Accept only settles which capability is in use; the callback waits for PS_RDY, when the
        // supply has reached the new voltage.
        pd->caps.cap_id_current = pd->req_cap_id;
        break;
    }
    case PdMsgPsRdy:
        // A keep-alive repeats the contract in force, so there is nothing new to report.
        if(pd->pps_keep_alive) {
            pd->pps_keep_alive = false;
        } else {
            pd->hrst_count = 0; // a contract ends a row of hard resets
            pd->callback(pd->req_voltage, pd->req_current, pd->context);
        }
        break;
    case PdMsgGetSinkCaps:
        pd_send_message(pd, PdMsgSinkCaps, pd_sink_pdos, 2);
        break;
    default:
        pd_send_refusal(pd);
        TEKO_LOG_W(TAG, "Unsupported control msg %u", header.msg_type);
        break;
    }
}

} // namespace

// Any level other than the two listed, including a detached line, counts as the 500 mA USB
// default.
uint32_t power_usb_pd_passive_current(uint8_t level) {
    switch(level) {
    case PdCClineLevel1500ma:
        return PdCClineCurrent1500ma;
    case PdCClineLevel3000ma:
        return PdCClineCurrent3000ma;
    default:
        return PdCClineCurrentUsb500ma;
    }
}

PowerUsbPd* power_usb_pd_alloc(TekoMessageQueue** queue, PowerUsbPdUpdateCallback callback, void* context) {
    teko_check(queue && callback);
    PowerUsbPd* pd = new PowerUsbPd{};
    pd->message_queue = teko_message_queue_alloc(POWER_USB_PD_QUEUE_SIZE, sizeof(PdMessage));
    pd->cc_poll_timer = teko_timer_alloc(pd_cc_poll_timer_callback, TekoTimerTypePeriodic, pd);
    pd->pps_keep_alive_timer = teko_timer_alloc(pd_pps_keep_alive_timer_callback, TekoTimerTypeOnce, pd);
    // Starts at 1, as the transmitter is idle; the limit of 1 absorbs surplus releases from the
    // interrupt.
    pd->tx_idle_sem = teko_semaphore_alloc(1, 1);
    pd->cap_mutex = teko_mutex_alloc(TekoMutexTypeNormal);
    pd->src_rev_id = PdRevision30;
    pd->caps.passive_mode_current = PdCClineCurrentUsb500ma;
    pd->callback = callback;
    pd->context = context;
    pd_request_defaults(pd);
    *queue = pd->message_queue;
    // The caller gets the queue only to wait on it: it still belongs to `pd` and is freed with it.
    // The hardware stays untouched until the start event is handled.
    return pd;
}

void power_usb_pd_free(PowerUsbPd* pd) {
    teko_check(pd);
    // The interrupt goes first and the timers next, because both post to the queue, which must
    // outlive them.
    if(pd->started) {
        teko_hal_interrupt_remove_isr(TekoHalInterruptIdUcpd);
        ucpd_phy_cc_detection_enable(false);
        pd_stop_reception();
    }
    teko_timer_free(pd->cc_poll_timer);
    teko_timer_free(pd->pps_keep_alive_timer);
    teko_semaphore_free(pd->tx_idle_sem);
    teko_mutex_free(pd->cap_mutex);
    teko_message_queue_free(pd->message_queue);
    delete pd;
}

void power_usb_pd_msg_handler(PowerUsbPd* pd) {
    teko_check(pd);
    PdMessage message;
    // Takes one event per call without waiting, so the owner must call again for each event
    // queued.
    if(teko_message_queue_get(pd->message_queue, &message, 0) != TekoStatusOk) return;
    switch(message.id) {
    case PdEventIdStart:
        pd_start(pd);
        break;
    case PdEventIdCCState:
        if(pd->started) pd_on_cc_state(pd, message.cc.cc1, message.cc.cc2);
        break;
    case PdEventIdRxDone:
        // Drops a message still queued after a detach. Before start the line is 0 as well, so no
        // separate check is needed.
        if(pd->cc_line == 0) break;
        if(message.rx.ordered_set != PdOrdSetSOP0) {
            TEKO_LOG_W(TAG, "Unknown Ordered Set type %u", message.rx.ordered_set);
            break;
        }
        pd_msg_parse_sop0(pd, message.rx.data, message.rx.size);
        break;
    case PdEventIdRxError:
        TEKO_LOG_W(TAG, "Rx error");
        break;
    case PdEventIdHrst:
        if(pd->started) pd_on_hard_reset(pd);
        break;
    case PdEventIdCCPoll:
        // Arms the detection that the interrupt switched off after its last CC event.
        if(pd->started) ucpd_phy_cc_detection_enable(true);
        break;
    case PdEventIdRequest:
        if(pd->started) pd_send_request(pd, message.request.voltage_mv, message.request.current_ma);
        break;
    case PdEventIdPpsKeepAlive:
        if(!pd->started) break;
        // Set before sending, so that the PS_RDY answering this request is recognised as a
        // refresh.
        pd->pps_keep_alive = true;
        pd_send_request(pd, pd->req_voltage, pd->req_current);
        break;
    default:
        break;
    }
}

// Only posts the event, so the hardware is set up on the owner's thread.
void power_usb_pd_start(PowerUsbPd* pd) {
    teko_check(pd);
    PdMessage message{};
    message.id = PdEventIdStart;
    pd_post(pd, message);
}

// Returns before anything is negotiated; success shows only through the callback. Requests handled
// before start are dropped.
void power_usb_pd_request_power(PowerUsbPd* pd, uint32_t voltage_mv, uint32_t current_ma) {
    teko_check(pd);
    pd_post_request(pd, voltage_mv, current_ma);
}

void power_usb_pd_get_capabilities(PowerUsbPd* pd, PowerUsbPdCapability* caps) {
    teko_check(pd && caps);
    // The copy is made under the lock, so the caller gets a consistent snapshot that later
    // messages do not change.
    TekoMutexLock lock(pd->cap_mutex);
    *caps = pd->caps;
}
