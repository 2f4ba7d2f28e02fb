#pragma once
// The USB Power Delivery sink on the UCPD port: CC detection and the Type-C current, the
// source's capabilities, 5 V first and what the owner asks for next, GoodCRC, PPS keep-alive,
// and plain Type-C current after repeated hard resets. Its events are served on the owner's
// thread (the power service); every new contract is reported through the update callback.

#include "power/usb_pd_message.h"
#include "teko/core/message_queue.h"

#include <cstdint>

typedef enum : uint8_t {
    PdEventIdCCState = 0,
    PdEventIdRxDone = 1,
    PdEventIdRxError = 2,
    PdEventIdHrst = 3,
    PdEventIdCCPoll = 4,
    PdEventIdStart = 5,
    PdEventIdRequest = 6,
    PdEventIdPpsKeepAlive = 7,
} PdEventId;

typedef enum : uint8_t {
    PdCClineLevelNC = 0,
    PdCClineLevelUsb500ma = 1,
    PdCClineLevel1500ma = 2,
    PdCClineLevel3000ma = 3,
} PdCClineLevel;

#define PdCClineCurrentUsb500ma 500
#define PdCClineCurrent1500ma 1500
#define PdCClineCurrent3000ma 3000

// An event of the sink's queue.
typedef struct {
    uint8_t id; // PdEventId
    union {
        struct {
            uint8_t cc1;
            uint8_t cc2;
        } cc;
        struct {
            uint8_t ordered_set;
            uint8_t size;
            uint8_t data[PD_MSG_MAX_SIZE];
        } rx;
        struct {
            uint32_t voltage_mv;
            uint32_t current_ma;
        } request;
    };
} PdMessage;

#define POWER_USB_PD_QUEUE_SIZE 16

// A new contract (or the Type-C current): voltage and current the input may draw.
typedef void (*PowerUsbPdUpdateCallback)(uint32_t voltage_mv, uint32_t current_ma, void* context);

typedef struct PowerUsbPd PowerUsbPd;

// `queue` receives the sink's event queue, which the owner serves with power_usb_pd_msg_handler.
PowerUsbPd* power_usb_pd_alloc(TekoMessageQueue** queue, PowerUsbPdUpdateCallback callback, void* context);
// On the owner's thread; removes the interrupt handler.
void power_usb_pd_free(PowerUsbPd* pd);
// Handles one pending event, if any (the owner's thread).
void power_usb_pd_msg_handler(PowerUsbPd* pd);
void power_usb_pd_start(PowerUsbPd* pd);
// Current 0 asks for the chosen capability's maximum.
void power_usb_pd_request_power(PowerUsbPd* pd, uint32_t voltage_mv, uint32_t current_ma);
void power_usb_pd_get_capabilities(PowerUsbPd* pd, PowerUsbPdCapability* caps);
// The Type-C current of a CC level.
uint32_t power_usb_pd_passive_current(uint8_t level);
